import { defineConfig } from "vitest/config";

// Unit tests cover the pure rules; the page itself is tested in Chromium (tests/).
export default defineConfig({
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
