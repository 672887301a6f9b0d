// Starts the real launcher under Wine at its installed path and opens Debian's Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const build = process.env.KALMERA_BUILD_DIR;
const prefix = process.env.WINEPREFIX;
const installDir = path.join(prefix, 'drive_c', 'Program Files', 'KALMERA', 'Assistenza Remota');
const installedExe = 'C:\\Program Files\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe';

export const winPath = (p) => 'Z:' + p.replaceAll('/', '\\');

function readLog(log) {
  if (!existsSync(log)) return [];
  // A double may be writing its line right now: only whole lines count.
  const text = readFileSync(log, 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l));
}

export async function startLauncher(env = {}) {
  mkdirSync(installDir, { recursive: true });
  copyFileSync(path.join(build, 'KALMERA_Assistenza_Remota.exe'), path.join(installDir, 'KALMERA_Assistenza_Remota.exe'));
  const workdir = mkdtempSync(path.join(tmpdir(), 'kalmera-browser-'));
  const log = path.join(workdir, 'doubles.log');
  const child = spawn('wine', [installedExe, '--open'], {
    cwd: workdir,
    stdio: 'ignore',
    env: {
      ...process.env,
      WINEPATH: winPath(path.join(build, 'tests', 'doubles')),
      KALMERA_DOUBLE_LOG: winPath(log),
      // Shaped like RustDesk's released exe, as the managed copy always is.
      KALMERA_DOUBLE_RUSTDESK_PACKED: '1',
      // The interface as the user runs it, unelevated (Wine gives every process an administrator's token).
      KALMERA_TEST_UNELEVATED: '1',
      ...env,
    },
  });
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const opened = readLog(log).find((r) => r.program === 'RUNDLL32');
    if (opened) return { address: opened.args[1], child, log, records: () => readLog(log) };
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGKILL');
  throw new Error('the launcher did not open its page');
}

export function stopLauncher(launcher) {
  return new Promise((resolve) => {
    if (launcher.child.exitCode !== null) return resolve();
    launcher.child.once('exit', resolve);
    launcher.child.kill('SIGKILL');
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--disable-quic', '--disable-sync'],
  });
}
