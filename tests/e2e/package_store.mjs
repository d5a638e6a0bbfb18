// A loopback stand-in for the service API's package store: the listing on GET /v1/packages (filtered by
// "inc" namespaces and "find" text) and each package's zip on GET /v1/packages/download/<namespace>.
import { createServer } from 'node:http';
import { crc32 } from 'node:zlib';

export async function startPackageStore({ packages }) {
  const requests = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://store');
    requests.push({ method: request.method, path: url.pathname, query: url.search, authorized: /^Bearer \S+/.test(request.headers.authorization ?? '') });
    if (!/^Bearer \S+/.test(request.headers.authorization ?? '')) {
      response.writeHead(401).end();
      return;
    }
    if (request.method === 'GET' && url.pathname === '/v1/packages') {
      const inc = url.searchParams.get('inc')?.split(',').filter(Boolean);
      const find = url.searchParams.get('find')?.toLowerCase();
      const data = packages
        .filter((p) => !inc || inc.includes(p.manifest.namespace))
        .filter((p) => !find || p.manifest.name.toLowerCase().includes(find))
        .map((p) => ({ ...p.manifest, filename: `${p.manifest.namespace}.zip` }));
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ data }));
      return;
    }
    const download = /^\/v1\/packages\/download\/([^/]+)$/.exec(url.pathname);
    const found = download && packages.find((p) => p.manifest.namespace === decodeURIComponent(download[1]));
    if (request.method === 'GET' && found) {
      response.writeHead(200, { 'content-type': 'application/zip', 'content-length': found.zip.length }).end(found.zip);
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A zip archive of stored (uncompressed) entries: `files` maps entry names to their text.
export function zipOf(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBytes = Buffer.from(name, 'utf8');
    const data = Buffer.from(text, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}
