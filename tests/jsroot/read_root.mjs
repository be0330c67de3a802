// Usage: node read_root.mjs FILE
// Reads a ROOT file with JSROOT, an independent reader, and prints what it
// finds, one item per line (values in JavaScript's shortest round-trip form):
//   key NAME CYCLE CLASS          every key of the top directory
//   object NAME CLASS             an object other than a tree that JSROOT read
//   tree NAME ENTRIES B1,B2,...   a tree (highest cycle) and its branches
//   row NAME V1 V2 ...            one entry of that tree, in branch order
//   warning TEXT                  anything JSROOT complained about (each text once)
// Any failure goes to stderr with a non-zero exit code.
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import path from 'node:path';

const fileArg = process.argv[2];
if (!fileArg) {
   console.error('usage: node read_root.mjs FILE');
   process.exit(2);
}

// A reader that stops early (`| head`) closes the pipe: stop quietly, as
// command-line tools do, instead of failing with a stack trace.
process.stdout.on('error', e => {
   if (e.code === 'EPIPE') process.exit(0);
   process.stderr.write(`read_root: writing the output failed: ${e.message}\n`);
   process.exit(1);
});

const lines = [];
const warnings = [];
for (const level of ['warn', 'error', 'log', 'info'])
   console[level] = (...args) => warnings.push(args.map(String).join(' ').replace(/\n/g, ' '));

try {
   const file = await openFile(path.resolve(fileArg));
   for (const k of file.fKeys) lines.push(`key ${k.fName} ${k.fCycle} ${k.fClassName}`);
   const names = [...new Set(file.fKeys.map(k => k.fName))].filter(n => n !== 'StreamerInfo');
   for (const name of names) {
      const obj = await file.readObject(name);
      if (!obj) throw new Error(`cannot read ${name}`);
      if (obj._typename !== 'TTree') {
         lines.push(`object ${name} ${obj._typename}`);
         continue;
      }
      const branches = obj.fBranches.arr;
      lines.push(`tree ${name} ${Number(obj.fEntries)} ${branches.map(b => b.fName).join(',')}`);
      if (Number(obj.fEntries) > 0 && branches.length > 0) {
         const selector = new TSelector();
         for (const b of branches) selector.addBranch(b, b.fName);
         selector.Process = function() {
            lines.push(`row ${name} ${branches.map(b => String(this.tgtobj[b.fName])).join(' ')}`);
         };
         await treeProcess(obj, selector);
      }
   }
   for (const w of new Set(warnings)) lines.push(`warning ${w}`);
   process.stdout.write(lines.join('\n') + '\n');
} catch (e) {
   process.stderr.write(`read_root: ${e && e.stack ? e.stack : e}\n${warnings.join('\n')}\n`);
   process.exit(1);
}
