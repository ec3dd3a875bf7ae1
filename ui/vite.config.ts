import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served from the program's own scheme, so every asset path is relative,
// and the build lands in dist/ at the repository root where the native build embeds it.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 2048,
  },
  test: {
    // A test file of plain logic says `@vitest-environment node` at its top: a page of its own
    // costs each file about 3 s of processor time.
    environment: "jsdom",
    // Worker threads rather than processes: a fifth less time for the same files.
    pool: "threads",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Flows that render many steps take seconds on a busy two-core machine.
    testTimeout: 30000,
  },
});
