import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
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

// A gzip copy beside each file of the app, where it comes out smaller: the local server sends it
// to a browser that takes gzip, so a phone on the venue network loads the page in a third of the
// bytes. Made here once, at the strongest level, rather than by the server at run time.
function gzipBeside(): Plugin {
  let outDir = "";
  const filesUnder = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? filesUnder(join(dir, e.name)) : [join(dir, e.name)],
    );
  return {
    name: "orvella-gzip-phone-files",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle() {
      for (const file of filesUnder(outDir)) {
        if (file.endsWith(".gz")) continue;
        const bytes = readFileSync(file);
        const packed = gzipSync(bytes, { level: 9 });
        if (packed.length < bytes.length) writeFileSync(`${file}.gz`, packed);
      }
    },
  };
}

const here = dirname(fileURLToPath(import.meta.url));
const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export default defineConfig({
  root: resolve(here, "phone"),
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [inlineIntoPage(), gzipBeside()],
  build: {
    outDir: resolve(here, "dist/singer-www"),
    emptyOutDir: true,
    target: "es2020",
    sourcemap: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
});
