import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { type Plugin, defineConfig } from "vite";

// The singers' phone app, built into dist/singer-www (the folder the local server hands out)
// after the console's build, which empties dist/ first. Its script and style sheet are written
// into index.html: a phone on a slow venue network then waits for one answer, not three in a row.
function inlineIntoPage(): Plugin {
  return {
    name: "orvella-inline-phone-page",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return;
      let html = String(page.source);
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type === "chunk" && file.isEntry) {
          const code = file.code.replace(/<\/script/gi, "<\\/script");
          html = html.replace(
            new RegExp(`<script type="module"[^>]*src="[^"]*${escape(name)}"[^>]*></script>`),
            () => `<script type="module">${code}</script>`,
          );
          delete bundle[name];
        } else if (file.type === "asset" && name.endsWith(".css")) {
          const css = String(file.source).replace(/<\/style/gi, "<\\/style");
          html = html.replace(
            new RegExp(`<link rel="stylesheet"[^>]*href="[^"]*${escape(name)}"[^>]*>`),
            () => `<style>${css}</style>`,
          );
          delete bundle[name];
        }
      }
      page.source = html;
    },
  };
}

const here = dirname(fileURLToPath(import.meta.url));
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export default defineConfig({
  root: resolve(here, "phone"),
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [inlineIntoPage()],
  build: {
    outDir: resolve(here, "dist/singer-www"),
    emptyOutDir: true,
    target: "es2020",
    sourcemap: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
});
