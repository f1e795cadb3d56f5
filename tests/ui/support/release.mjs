// A release server for the update tests: the test's own minisign key pair, a self-signed
// certificate for 127.0.0.1 (openssl) and the HTTPS server on loopback that
// tests/support/https_server.py runs over a folder.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repo } from './paths.mjs';
import { until } from './wait.mjs';

const b64 = (buf) => Buffer.from(buf).toString('base64');

export function keyPair() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const hex = Buffer.from(id).reverse().toString('hex').toUpperCase();
  const file = `untrusted comment: minisign public key ${hex}\n${b64(Buffer.concat([Buffer.from('Ed'), id, pk]))}\n`;
  return {
    // The form the program is built with: Base64 of the two-line key file.
    publicBase64: b64(Buffer.from(file)),
    // A prehashed signature file of `data` whose trusted comment is `trusted`.
    signature(data, trusted) {
      const hash = createHash('blake2b512').update(data).digest();
      const sig = sign(null, hash, privateKey);
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      return `untrusted comment: signature from minisign secret key\n${b64(Buffer.concat([Buffer.from('ED'), id, sig]))}\ntrusted comment: ${trusted}\n${b64(global)}\n`;
    },
  };
}

// The port the server writes once it listens (one the system picked for it), within the
// tests' limit.
async function portOf(file, child) {
  const written = () => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  const text = await until(() => written().endsWith('\n') || child.exitCode !== null, {
    what: `the release server's port in ${file}`,
    saw: () => (child.exitCode === null ? 'no port yet' : `the server ended with ${child.exitCode}`),
  }).then(written);
  if (!text) throw new Error(`The release server ended with ${child.exitCode} before it listened.`);
  return Number(text.trim());
}

// A server of `dir`/www with its certificate in `dir`; `publish` puts a signed release.
export async function releaseServer(dir) {
  const www = join(dir, 'www');
  mkdirSync(www, { recursive: true });
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const portFile = join(dir, 'port');
  const child = spawn('python3', [join(repo, 'tests', 'support', 'https_server.py'), www, cert, key, portFile], { stdio: 'ignore' });
  const port = await portOf(portFile, child);
  const url = (path) => `https://127.0.0.1:${port}/${path}`;
  const keys = keyPair();
  return {
    cert,
    url,
    keys,
    publish(version, program, notes = null) {
      writeFileSync(join(www, 'program.bin'), program);
      const signature = keys.signature(Buffer.from(program), `DustPail ${version}`);
      writeFileSync(join(www, 'latest.json'), JSON.stringify({ version, notes, url: url('program.bin'), signature }));
    },
    close() {
      child.kill();
    },
  };
}
