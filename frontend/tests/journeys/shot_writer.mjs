// Writes the journey's screenshots: each screen dump, taken at once, is turned into a PNG on a
// thread of its own while the journey goes on.
import { writeFileSync } from 'node:fs';
import { parentPort, Worker } from 'node:worker_threads';
import { pngOf, readXwd } from './xwd_png.mjs';

if (parentPort) {
  parentPort.on('message', ({ id, file, dump }) => {
    try {
      writeFileSync(file, pngOf(readXwd(Buffer.from(dump.buffer, dump.byteOffset, dump.byteLength))));
      parentPort.postMessage({ id });
    } catch (error) {
      parentPort.postMessage({ id, error: String(error?.message ?? error) });
    }
  });
}

// `write(file, dump)` has the PNG of that X window dump written; `finish()` answers once every
// one is written, and fails when one could not be.
export function startShotWriter() {
  let worker = null;
  const waiting = new Map();
  const written = [];
  const settle = (id, error) => {
    const wait = waiting.get(id);
    waiting.delete(id);
    if (error) wait.fail(new Error(`the screenshot ${wait.file} was not written: ${error}`));
    else wait.done();
  };
  return {
    write(file, dump) {
      if (!worker) {
        worker = new Worker(new URL(import.meta.url));
        worker.on('message', ({ id, error }) => settle(id, error));
        worker.on('error', (error) => {
          for (const id of [...waiting.keys()]) settle(id, error.message);
        });
      }
      const id = written.length;
      const promise = new Promise((done, fail) => waiting.set(id, { file, done, fail }));
      // Said by finish(), not before.
      promise.catch(() => {});
      written.push(promise);
      worker.postMessage({ id, file, dump });
    },
    async finish() {
      try {
        await Promise.all(written);
      } finally {
        await worker?.terminate();
        worker = null;
      }
    },
  };
}
