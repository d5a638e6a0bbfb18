// A loopback stand-in for the identity provider: the password and refresh-token grants on
// POST /oauth/token (form body) and GET /userinfo with the bearer token it handed out.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';

const base64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');

export async function startIdentityProvider({ users }) {
  const tokens = new Map();  // access token -> user
  const refreshTokens = new Map();
  const requests = [];
  const issue = (user) => {
    const access = `${base64url({ alg: 'none' })}.${base64url({ exp: Math.floor(Date.now() / 1000) + 3600 })}.x`;
    const refresh = randomBytes(16).toString('hex');
    tokens.set(access, user);
    refreshTokens.set(refresh, user);
    return { access_token: access, refresh_token: refresh, expires_in: 3600, token_type: 'Bearer' };
  };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const answer = (status, value) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      requests.push({ method: request.method, url: request.url });
      if (request.method === 'POST' && request.url === '/oauth/token') {
        const form = new URLSearchParams(body);
        if (form.get('grant_type') === 'password') {
          const user = users.find((u) => u.email === form.get('username') && u.password === form.get('password'));
          if (!user) return answer(403, { error: 'invalid_grant', error_description: 'Wrong email or password.' });
          return answer(200, issue(user));
        }
        if (form.get('grant_type') === 'refresh_token' && refreshTokens.has(form.get('refresh_token'))) {
          return answer(200, issue(refreshTokens.get(form.get('refresh_token'))));
        }
        return answer(403, { error: 'invalid_grant', error_description: 'Unknown or invalid refresh token.' });
      }
      if (request.method === 'GET' && request.url === '/userinfo') {
        const user = tokens.get((request.headers.authorization || '').replace(/^Bearer /, ''));
        if (!user) return answer(401, { error: 'invalid_token', error_description: 'bad token' });
        return answer(200, { nickname: user.name, name: user.name, email: user.email, picture: '' });
      }
      answer(404, { error: 'not_found', error_description: request.url });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
