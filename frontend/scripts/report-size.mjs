// Prints the build output's plain and Brotli-compressed totals, the figures
// the native asset table carries, next to the reference build's.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const REFERENCE_COMPRESSED_BYTES = 1059844;
// A URL's pathname keeps %20 for a blank; the file path does not.
const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

let plain = 0;
let compressed = 0;
const list = files(dist);
for (const path of list) {
  const bytes = readFileSync(path);
  plain += bytes.length;
  compressed += brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
}
const ratio = ((compressed / REFERENCE_COMPRESSED_BYTES) * 100).toFixed(1);
console.log(`[size] ${list.length} files in dist/: ${plain} bytes, ${compressed} bytes Brotli-compressed`);
console.log(`[size] compressed total is ${ratio}% of the reference ${REFERENCE_COMPRESSED_BYTES} bytes`);
