'use strict';

// Joins the page script app.js from its sources in ui/src, in the order ui/src/script_order.txt
// gives, exactly as the build does (cmake/stage_page.cmake), so the tests run what the launcher
// serves.

const fs = require('node:fs');
const path = require('node:path');

const SOURCE_DIR = path.resolve(__dirname, '..', '..', '..', 'ui', 'src');

function scriptOrder() {
  return fs
    .readFileSync(path.join(SOURCE_DIR, 'script_order.txt'), 'utf8')
    .split('\n')
    .filter((line) => line !== '' && !line.startsWith('#'))
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

function joinPageScript() {
  const parts = scriptOrder().map((name) => {
    const text = fs.readFileSync(path.join(SOURCE_DIR, name), 'utf8');
    return text.endsWith('\n') ? text : `${text}\n`;
  });
  return Buffer.from(parts.join(''), 'utf8');
}

module.exports = { joinPageScript, scriptOrder };
