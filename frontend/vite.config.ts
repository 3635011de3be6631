import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The launcher serves the page from its own URI scheme, so every asset path stays relative.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: process.env.QV_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
    target: "es2022",
  },
});
