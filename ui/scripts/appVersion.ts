// The application's version is CMake's project version, the one place it is written.
// A CMake build hands it to the page build in VANTREL_VERSION; the dev server, the tests and
// the benchmarks read it from the CMakeLists.txt beside this folder.
import { readFileSync } from 'node:fs';

export function appVersion(): string {
  const handed = process.env.VANTREL_VERSION;
  if (handed) return handed;
  const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
  const version = /^project\(vantrel VERSION (\d+\.\d+\.\d+)[ )]/m.exec(cmake)?.[1];
  if (!version) throw new Error('CMakeLists.txt names no project version');
  return version;
}

/** What the page's build replaces `__VANTREL_VERSION__` with. */
export function versionDefine(): Record<string, string> {
  return { __VANTREL_VERSION__: JSON.stringify(appVersion()) };
}
