// Usage: node read_root.mjs FILE [TREE ...]
// Reads a ROOT file with JSROOT, an independent reader, and prints one JSON
// object: the file's keys and, for each named tree (every TTree when none is
// named), its branches with their leaf classes and all entries as rows of
// values in branch order. Any failure goes to stderr with a non-zero exit code.
import { openFile } from 'jsroot/io';
import { TSelector, treeProcess } from 'jsroot/tree';
import path from 'node:path';

const [fileArg, ...treeNames] = process.argv.slice(2);
if (!fileArg) {
   console.error('usage: node read_root.mjs FILE [TREE ...]');
   process.exit(2);
}

const warnings = [];
for (const level of ['warn', 'error', 'log']) {
   const original = console[level];
   console[level] = (...args) => { warnings.push(args.map(String).join(' ')); if (level === 'error') original(...args); };
}

try {
   const file = await openFile(path.resolve(fileArg));
   const result = {
      keys: file.fKeys.map(k => ({ name: k.fName, cycle: k.fCycle, className: k.fClassName, title: k.fTitle })),
      streamerInfos: file.fStreamerInfos.arr.filter(si => si.fElements).map(si => `${si.fName}:${si.fClassVersion}`),
      trees: {}
   };
   const names = treeNames.length ? treeNames
      : [...new Set(file.fKeys.filter(k => k.fClassName === 'TTree').map(k => k.fName))];
   for (const name of names) {
      const tree = await file.readObject(name);
      if (!tree || tree._typename !== 'TTree') throw new Error(`${name} is not a TTree`);
      const branches = tree.fBranches.arr;
      const info = {
         title: tree.fTitle,
         entries: Number(tree.fEntries),
         branches: branches.map(b => b.fName),
         leaves: branches.map(b => b.fLeaves.arr.map(l => l._typename).join(',')),
         baskets: branches.map(b => b.fWriteBasket),
         rows: []
      };
      if (info.entries > 0 && branches.length > 0) {
         const selector = new TSelector();
         for (const b of branches) selector.addBranch(b, b.fName);
         selector.Process = function() {
            info.rows.push(branches.map(b => this.tgtobj[b.fName]));
         };
         await treeProcess(tree, selector);
      }
      result.trees[name] = info;
   }
   result.warnings = warnings;
   process.stdout.write(JSON.stringify(result) + '\n');
} catch (e) {
   console.error(`read_root: ${e && e.stack ? e.stack : e}`);
   process.exit(1);
}
