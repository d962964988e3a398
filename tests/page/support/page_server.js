'use strict';

// Serves the real page folder the way the launcher's host does: unknown paths fall back to the
// document, and the document goes out under the content security policy that the built launcher
// serves it under (printed by the test program veltrin-served-policy). app.js is joined from
// ui/src as the build joins it; the sources themselves are not served.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { joinPageScript } = require('./page_script');

const REPO_DIR = path.resolve(__dirname, '..', '..', '..');
const UI_DIR = path.join(REPO_DIR, 'ui');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

const SCRIPT_PATH = path.join(UI_DIR, 'app.js');
const SOURCES_DIR = path.join(UI_DIR, 'src');

// CTest names the program; run by hand, the tests look for it in the default build folder.
function servedPolicyProgram() {
  const program = process.env.VELTRIN_SERVED_POLICY || path.join(REPO_DIR, 'build', 'veltrin-served-policy');
  if (!fs.existsSync(program)) {
    throw new Error(`${program} is missing: build the target veltrin-served-policy, or name the program in VELTRIN_SERVED_POLICY`);
  }
  return program;
}

let servedPolicy = null;

function contentSecurityPolicy() {
  if (servedPolicy === null) servedPolicy = execFileSync(servedPolicyProgram(), { encoding: 'utf8' }).trim();
  return servedPolicy;
}

function resolveAsset(urlPath) {
  let key = decodeURIComponent(urlPath.split('?')[0]);
  const candidates = [key, `${key}.html`, `${key.replace(/\/$/, '')}/index.html`, '/index.html'];
  for (const candidate of candidates) {
    const file = path.resolve(UI_DIR, `.${candidate}`);
    if (!file.startsWith(UI_DIR + path.sep) || file.startsWith(SOURCES_DIR + path.sep)) continue;
    if (file === SCRIPT_PATH) return file;
    if (fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return path.join(UI_DIR, 'index.html');
}

async function startPageServer() {
  // Read up front, so that a missing program fails the test file's set-up with its own message.
  contentSecurityPolicy();
  const server = http.createServer((request, response) => {
    const file = resolveAsset(request.url);
    const extension = path.extname(file);
    const headers = { 'Content-Type': CONTENT_TYPES[extension] || 'application/octet-stream' };
    if (extension === '.html') headers['Content-Security-Policy'] = contentSecurityPolicy();
    response.writeHead(200, headers);
    response.end(file === SCRIPT_PATH ? joinPageScript() : fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

module.exports = { startPageServer, contentSecurityPolicy };
