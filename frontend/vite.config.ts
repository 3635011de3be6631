import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The launcher's page runs its main screen's chunk after the splash's first frame
// (screen/App.tsx); naming it in index.html has the window fetch it beside the entry's own code,
// so it is there when wanted.
function preloadMainScreen(): Plugin {
  return {
    name: "qv-preload-main-screen",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle || !ctx.path.endsWith("/index.html")) return html;
        const main = Object.values(ctx.bundle).find(
          (c) => c.type === "chunk" && c.facadeModuleId?.endsWith("/src/screen/Main.tsx"),
        );
        if (!main) return html;
        return html.replace("</head>", `  <link rel="modulepreload" crossorigin href="./${main.fileName}">\n  </head>`);
      },
    },
  };
}

// The launcher serves the page from its own URI scheme, so every asset path stays relative.
// Two entries: index.html is the launcher's page; preview.html is the designer's preview, whose
// own code (assets/preview-*) the launcher leaves out of its executable.
export default defineConfig({
  base: "./",
  plugins: [react(), preloadMainScreen()],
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
