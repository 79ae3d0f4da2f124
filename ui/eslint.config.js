// The interface's lint rules: ESLint's and typescript-eslint's recommended sets over the
// sources, tests and scripts. Formatting is Prettier's (npm run format:check), not the linter's.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/", "public/sfx/", "public/nb-backgrounds/", "e2e/screenshots/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // As the compiler's noUnusedParameters has it: a leading "_" marks a parameter or a binding
      // kept unused on purpose, and a property left out of a rest copy counts as used.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
    },
  },
  { files: ["scripts/**/*.mjs", "*.config.{js,ts}"], languageOptions: { globals: globals.node } },
  { files: ["public/aux-bridge-worklet.js"], languageOptions: { globals: globals.audioWorklet } },
);
