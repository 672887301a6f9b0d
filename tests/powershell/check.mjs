// Reads a JSON list of PowerShell scripts on standard input and prints, for each, the
// ERROR and MISSING nodes of its parse tree (an empty list: the script is well formed).
import { Language, Parser } from 'web-tree-sitter';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm')));

function faults(node, found = []) {
  if (node.isError || node.isMissing) found.push(`${node.isMissing ? 'MISSING' : 'ERROR'} ${node.type} at ${node.startIndex}`);
  for (const child of node.children) faults(child, found);
  return found;
}

const scripts = JSON.parse(readFileSync(0, 'utf8'));
console.log(JSON.stringify(scripts.map((script) => faults(parser.parse(script).rootNode))));
