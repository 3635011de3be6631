import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The launcher serves the page from its own URI scheme, so every asset path stays relative.
// Two entries: index.html is the launcher's page; preview.html is the designer's preview, whose
// own code (assets/preview-*) the launcher leaves out of its executable.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: process.env.QV_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
    target: "es2022",
    rollupOptions: {
      input: { index: "index.html", preview: "preview.html" },
    },
  },
});
