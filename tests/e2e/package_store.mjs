// A loopback stand-in for the service API's package store: the listing on GET /v1/packages (filtered by
// "inc" namespaces and "find" text) and each package's zip on GET /v1/packages/download/<namespace>.
import { createServer } from 'node:http';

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
