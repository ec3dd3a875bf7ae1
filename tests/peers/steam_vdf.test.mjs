// Steam's KeyValues files read by @node-steam/vdf must give what the native tests expect our
// line reader to give on the same files (tests/steam/fixtures/peer_reading.json).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parse } from '@node-steam/vdf';

const fixtures = new URL('../steam/fixtures/', import.meta.url);
const read = (name) => readFileSync(fileURLToPath(new URL(name, fixtures)), 'utf8');
const expected = JSON.parse(read('peer_reading.json'));

// The peer keeps escapes as written; Steam writes a backslash as two.
const unescape = (text) => text.replaceAll('\\\\', '\\');

test('library folders: every "path", each once', () => {
  const doc = parse(read('libraryfolders.vdf'));
  const paths = [];
  for (const entry of Object.values(doc.libraryfolders)) {
    if (typeof entry.path !== 'string') continue;
    const path = unescape(entry.path);
    if (!paths.includes(path)) paths.push(path);
  }
  assert.deepEqual(paths, expected['libraryfolders.vdf'].paths);
});

test('app manifest: every key-value pair, nesting ignored', () => {
  const table = {};
  const flatten = (node) => {
    for (const [key, value] of Object.entries(node)) {
      if (value !== null && typeof value === 'object') flatten(value);
      else table[key] = String(value); // the peer turns digit strings into numbers
    }
  };
  flatten(parse(read('appmanifest_730.acf')));
  assert.deepEqual(table, expected['appmanifest_730.acf'].table);
});

test('client registry: SteamPath of HKCU/Software/Valve/Steam', () => {
  const doc = parse(read('registry.vdf'));
  assert.equal(doc.Registry.HKCU.Software.Valve.Steam.SteamPath, expected['registry.vdf'].SteamPath);
});
