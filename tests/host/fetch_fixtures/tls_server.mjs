// A local HTTPS server with its own root, for the fetch relay's tests.
//   node tls_server.mjs DIR
// Creates DIR/root.pem (a fresh root CA) and a server certificate for
// 127.0.0.1 signed by it, listens on 127.0.0.1 at a free port and prints
// "port N" once ready. Every request is answered with a JSON document that
// echoes its path and headers. Runs until killed.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const dir = process.argv[2];
const file = (name) => join(dir, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

openssl(
  'req',
  '-x509',
  ...ec,
  '-keyout',
  file('root.key'),
  '-out',
  file('root.pem'),
  '-days',
  '2',
  '-subj',
  '/CN=Sunavella Test Root',
  '-addext',
  'basicConstraints=critical,CA:TRUE',
  '-addext',
  'keyUsage=critical,keyCertSign,cRLSign',
);
openssl('req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
openssl(
  'x509',
  '-req',
  '-in',
  file('server.csr'),
  '-CA',
  file('root.pem'),
  '-CAkey',
  file('root.key'),
  '-CAcreateserial',
  '-days',
  '2',
  '-extfile',
  file('server.ext'),
  '-out',
  file('server.pem'),
);

const server = createServer({ key: readFileSync(file('server.key')), cert: readFileSync(file('server.pem')) }, (request, response) => {
  response.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
  response.end(JSON.stringify({ path: request.url, headers: request.headers }));
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
