// Turns a guest's core module into a component: embeds the world's WIT, then wraps the
// module. The built-in guests import no WASI, so no adapter is needed. Usage:
//   node make-component.mjs CORE.wasm WORLD.wit WORLD OUT.wasm
import { readFile, writeFile } from 'node:fs/promises';
import { componentEmbed, componentNew } from '@bytecodealliance/jco-transpile/wasm-tools';

const [core, wit, world, out] = process.argv.slice(2);
const binary = await readFile(core);
const witSource = await readFile(wit, 'utf8');
const embedded = await componentEmbed({ binary, witSource, world });
await writeFile(out, await componentNew(embedded, []));
