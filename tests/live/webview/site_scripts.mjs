// The six live-site scripts as the program ships them, in headless Chromium on a loopback live page: the
// bytes the site sends (written by webcast_bytes.mjs from the site's field numbers) must become the
// "tiktok::event" and "tiktok::internal::live-status" the program expects, and the page must see WebSocket,
// fetch and its frames as it sees them without the scripts. Exit code 0 when every check passed.
//   node site_scripts.mjs <folder of the built scripts>
import { createRequire } from 'node:module';
import { isDeepStrictEqual } from 'node:util';
import { Proto, badge, message, pushFrame, response, user } from './webcast_bytes.mjs';
import { bridgeScript, injectedScripts, startLiveSite } from './live_site.mjs';

const { chromium } = createRequire(new URL('../../e2e/package.json', import.meta.url))('playwright-core');
const [folder] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  return ok;
};
const show = (value) => JSON.stringify(value);

// Viewers' roles, one per badge or attribute form.
const noRoles = { isModerator: false, isSubscriber: false, isNewGifter: false, topGifterRank: null };
const roleCases = [
  ['no badge', {}, {}],
  ['badge of scene type 1', { badges: [badge.scene(1)] }, { isModerator: true }],
  ['text badge key holding "moderator"', { badges: [badge.text('pm_mt_moderator_im')] }, { isModerator: true }],
  ['attributes (32) field 2 "is admin"', { more: (u) => u.message(32, new Proto().varint(2, 1)) }, { isModerator: true }],
  ['image badge address holding "/sub_"', { badges: [badge.image('https://p16.example/webcast-va/sub_7e3a1~tplv-obj.png')] },
    { isSubscriber: true }],
  ['badge of scene type 4', { badges: [badge.scene(4)] }, { isSubscriber: true }],
  ['badge of scene type 7', { badges: [badge.scene(7)] }, { isSubscriber: true }],
  ['field 1090 "is subscribed"', { more: (u) => u.varint(1090, 1) }, { isSubscriber: true }],
  ['field 63, its field 2 "is subscribed"', { more: (u) => u.message(63, new Proto().varint(2, 1)) }, { isSubscriber: true }],
  ['text badge key holding "live_ng_"', { badges: [badge.text('live_ng_gifter_badge')] }, { isNewGifter: true }],
  ['image badge /ranklist_top_gifter_2.png', { badges: [badge.image('https://p16.example/webcast/ranklist_top_gifter_2.png~tplv.image')] },
    { topGifterRank: 2 }],
  ['several badges at once', { badges: [badge.scene(1), badge.scene(4), badge.image('https://p16.example/ranklist_top_gifter_1.png')] },
    { isModerator: true, isSubscriber: true, topGifterRank: 1 }],
  // What the old reading took for roles: lists and messages in fields 60 to 63, or a varint 60.
  ['field 60 as a packed list, 61 and 62 messages', {
    more: (u) => u.packed(60, [1, 7]).message(61, new Proto().varint(1, 1)).message(62, new Proto().varint(1, 1)),
  }, {}],
  ['field 60 sent unpacked', { more: (u) => u.varint(60, 1).varint(60, 1) }, {}],
  ['field 63 with its field 2 false', { more: (u) => u.message(63, new Proto().varint(2, 0).varint(1, 3)) }, {}],
  ['badge of another scene type, other texts and pictures', {
    badges: [badge.scene(2), badge.text('pm_mt_fans_level'), badge.image('https://p16.example/webcast/grade_badge_12.png')],
  }, {}],
];

// Message kinds: what each sends and the event it must become (null: none).
const viewer = (n) => user({ id: 7234567890123456789n + BigInt(n), uniqueId: `v${n}`, followStatus: n % 2 });
const about = (n) => ({ userId: String(7234567890123456789n + BigInt(n)), uniqueId: `v${n}`, nickname: `v${n}`,
  profilePictureUrl: `https://cdn.example/v${n}.jpg`, followRole: n % 2, ...noRoles });
const kindCases = [
  ['gift', message.gift({ viewer: viewer(1), giftId: 5655, repeatCount: 3, repeatEnd: true, diamonds: 1 }),
    { sub_type: 'gift', payload: { ...about(1), giftId: 5655, giftName: 'Rose', giftType: 1, diamondCount: 1, repeatCount: 3,
      repeatEnd: true, giftPictureUrl: 'https://cdn.example/gift-5655.png' } }],
  ['comment', message.chat(viewer(2), 'olá, live!'), { sub_type: 'comment', payload: { ...about(2), comment: 'olá, live!' } }],
  ['like', message.like(viewer(3), 15, 1200), { sub_type: 'like', payload: { ...about(3), likeCount: 15, totalLikeCount: 1200 } }],
  ['join', message.join(viewer(4)), { sub_type: 'join', payload: about(4) }],
  ['subscribe', message.subscribe(viewer(5)), { sub_type: 'subscribe', payload: about(5) }],
  ['follow by its action, no display key', message.social(viewer(6), 1), { sub_type: 'follow', payload: about(6) }],
  ['share by its action, no display key', message.social(viewer(7), 3), { sub_type: 'share', payload: about(7) }],
  ['follow key, another action', message.social(viewer(8), 2, 'pm_main_follow_message_viewer_2'), { sub_type: 'follow', payload: about(8) }],
  ['share key, action 1', message.social(viewer(9), 1, 'pm_mt_guidance_share'), { sub_type: 'share', payload: about(9) }],
  ['share key, another action', message.social(viewer(10), 0, 'pm_mt_guidance_share'), { sub_type: 'share', payload: about(10) }],
  ['social of another action, no key', message.social(viewer(11), 2), null],
  ['unknown message kind', message.unknown(), null],
];

// The live's state after a control message (field 2), and what a later frame starts.
const stateCases = [
  ['ended (3)', 3, ['Connected', 'Disconnected'], false],
  ['suspended (4)', 4, ['Connected', 'Disconnected'], false],
  ['another control action', 1, ['Connected'], true],
];

// Frame forms: payload encoding and type.
const formCases = [
  ['gzip "msg"', { encoding: 'gzip', type: 'msg' }],
  ['plain "pb" "msg"', { encoding: 'pb', type: 'msg' }],
  ['"pb" "im_enter_room_resp"', { encoding: 'pb', type: 'im_enter_room_resp' }],
  ['gzip "im_enter_room_resp"', { encoding: 'gzip', type: 'im_enter_room_resp' }],
];

const rooms = {
  roles: { frames: [pushFrame(roleCases.map(([, form], n) => message.chat(user({ id: 100 + n, uniqueId: `r${n}`, ...form }), `r${n}`)))] },
  kinds: { frames: [pushFrame(kindCases.map(([, sent]) => sent))] },
  ...Object.fromEntries(stateCases.map(([, action], n) => [`state${n}`, {
    frames: [pushFrame([message.chat(viewer(20), 'before')]),
      pushFrame([message.chat(viewer(21), 'with it'), message.control(action), message.chat(viewer(22), 'behind it')]),
      pushFrame([message.chat(viewer(23), 'after')])],
  }])),
  ...Object.fromEntries(formCases.map(([, form], n) => [`form${n}`, { frames: [pushFrame([message.chat(viewer(30 + n), `form${n}`)], form)] }])),
  batch: { batch: response([message.chat(viewer(40), 'in the first batch')]).encode(),
    frames: [pushFrame([message.chat(viewer(41), 'on the socket')])] },
  frame: { frames: [pushFrame([message.chat(viewer(50), 'from a frame, frame')])] },
  again: { frames: [pushFrame([message.chat(viewer(52), 'from a frame, again')])] },
  fresh: { frames: [pushFrame([message.chat(viewer(51), 'from a fresh frame')])] },
};

const site = await startLiveSite(rooms);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
const scripts = injectedScripts(folder);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function livePage(query, { withScripts = true } = {}) {
  const context = await browser.newContext();
  if (withScripts) {
    await context.addInitScript({ content: bridgeScript() });
    await context.addInitScript({ content: scripts });
  }
  const page = await context.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
  await page.goto(site.livePage(query));
  return { page, close: () => context.close() };
}
// Waits for the room's last frame to reach the page, lets the scripts finish it, and gives what they emitted.
async function emitted(page, done = () => window.__page.done) {
  await page.waitForFunction(done, null, { timeout: 10000 });
  await sleep(100);
  const emits = await page.evaluate(() => window.__emits);
  return {
    events: emits.filter(([name]) => name === 'tiktok::event').flatMap(([, batch]) => batch),
    states: emits.filter(([name]) => name === 'tiktok::internal::live-status').map(([, state]) => state),
  };
}
const comments = (events) => events.map((event) => event.payload.comment);
// One part of the checks: a failure to finish it is a failure of its own, and the next part still runs.
async function part(name, body) {
  try {
    await body();
  } catch (error) {
    failures.push(`${name}: ${error && error.stack ? error.stack : error}`);
  }
}

try {
  await part('roles', async () => {
    const { page, close } = await livePage({ room: 'roles', batch: 'none' });
    const { events } = await emitted(page);
    roleCases.forEach(([name, , roles], n) => {
      const event = events.find((e) => e.payload.comment === `r${n}`);
      const got = event && Object.fromEntries(Object.keys(noRoles).map((key) => [key, event.payload[key]]));
      check(isDeepStrictEqual(got, { ...noRoles, ...roles }), `roles, ${name}: ${show(got)}`);
    });
    await close();
  });
  await part('message kinds', async () => {
    const { page, close } = await livePage({ room: 'kinds', batch: 'none' });
    const { events } = await emitted(page);
    check(isDeepStrictEqual(events, kindCases.map(([, , event]) => event).filter(Boolean)),
      `message kinds: ${show(events)}`);
    for (const [name, , event] of kindCases) {
      const got = event && events.find((e) => e.payload.userId === event.payload.userId);
      if (event) check(isDeepStrictEqual(got, event), `${name}: ${show(got)}`);
    }
    await close();
  });
  for (const [n, [name, , states, laterStarts]] of stateCases.entries()) await part(name, async () => {
    const { page, close } = await livePage({ room: `state${n}`, batch: 'none' });
    const got = await emitted(page);
    const expected = laterStarts ? ['before', 'with it', 'behind it', 'after'] : ['before', 'with it'];
    check(isDeepStrictEqual(got.states, states), `${name}: live states ${show(got.states)}`);
    check(isDeepStrictEqual(comments(got.events), expected), `${name}: events ${show(comments(got.events))}`);
    await close();
  });
  for (const binary of ['arraybuffer', 'blob']) {
    for (const [n, [name]] of formCases.entries()) await part(`frame ${name} as ${binary}`, async () => {
      const { page, close } = await livePage({ room: `form${n}`, batch: 'none', binary });
      const { events } = await emitted(page);
      check(isDeepStrictEqual(comments(events), [`form${n}`]), `frame ${name} as ${binary}: ${show(comments(events))}`);
      await close();
    });
  }
  for (const batch of ['fetch', 'xhr']) await part(`first batch by ${batch}`, async () => {
    const { page, close } = await livePage({ room: 'batch', batch });
    const { events } = await emitted(page);
    check(isDeepStrictEqual(comments(events), ['in the first batch', 'on the socket']),
      `first batch by ${batch}, then the socket: ${show(comments(events))}`);
    const got = await page.evaluate(() => window.__page.batch);
    check(got === Buffer.from(rooms.batch.batch).toString('hex'), `the page gets its first batch by ${batch} as the site sent it`);
    check(await page.evaluate(() => window.__page.subclassed), 'the page\'s subclass of WebSocket makes its sockets');
    await close();
  });

  // Everything the page can ask of WebSocket (and of what else the scripts watch) answers as without them.
  const probe = async () => {
    const url = `ws://${location.host}/webcast/im/push/v2/?room=none`;
    const source = (f) => Function.prototype.toString.call(f);
    const got = {};
    const socket = new WebSocket(url);
    got.constructor = socket.constructor === WebSocket;
    got.instance = socket instanceof WebSocket;
    got.prototype = Object.getPrototypeOf(socket) === WebSocket.prototype && WebSocket.prototype.constructor === WebSocket;
    got.name = WebSocket.name;
    got.length = WebSocket.length;
    got.source = source(WebSocket);
    got.sourceString = String(WebSocket);
    got.toStringSource = [source(Function.prototype.toString), Function.prototype.toString.name, Function.prototype.toString.length];
    got.others = [source(fetch), fetch.name, source(XMLHttpRequest.prototype.send),
      source(Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'contentWindow').get)];
    try {
      WebSocket(url);
      got.call = 'no error';
    } catch (error) {
      got.call = `${error.constructor.name}: ${error.message}`;
    }
    class Sub extends WebSocket {
      hello() { return 'hello'; }
    }
    const sub = new Sub(url);
    got.subclass = [sub instanceof Sub, sub instanceof WebSocket, sub.hello?.(), sub.constructor === Sub, Sub.OPEN];
    const held = Object.getOwnPropertyDescriptor(window, 'WebSocket');
    got.held = [held.writable, held.enumerable, held.configurable, Object.keys(WebSocket), Object.getOwnPropertyNames(WebSocket).sort()];
    socket.close();
    sub.close();
    return got;
  };
  await part('what the page sees', async () => {
    const plain = await livePage({ room: 'none', batch: 'none' }, { withScripts: false });
    const hooked = await livePage({ room: 'none', batch: 'none' });
    const without = await plain.page.evaluate(probe);
    const withScripts = await hooked.page.evaluate(probe);
    for (const key of Object.keys(without)) {
      check(isDeepStrictEqual(withScripts[key], without[key]), `the page sees ${key} as without the scripts: ${show(withScripts[key])} ` +
        `in place of ${show(without[key])}`);
    }
    await plain.close();
    await hooked.close();
  });

  // Sockets of same-origin frames: a fresh frame's WebSocket, and a frame page that opens one after it loaded.
  await part('frames', async () => {
    const { page, close } = await livePage({ room: 'none', batch: 'none' });
    await page.evaluate(() => {
      const fresh = document.createElement('iframe');
      document.body.append(fresh);
      const Socket = fresh.contentWindow.WebSocket;
      const socket = new Socket(`ws://${location.host}/webcast/im/push/v2/?room=fresh`);
      socket.binaryType = 'arraybuffer';
      socket.onmessage = (m) => { if (m.data === 'done') window.__page.fresh = true; };
    });
    const fresh = await emitted(page, () => window.__page.fresh);
    check(isDeepStrictEqual(comments(fresh.events), ['from a fresh frame']), `a fresh frame's socket: ${show(comments(fresh.events))}`);
    // The same frame element loads the frame page twice: each load is a fresh global.
    const seen = ['from a fresh frame'];
    for (const [room, query] of [['frame', ''], ['again', '?again']]) {
      await page.evaluate(([room, query]) => new Promise((resolve) => {
        const frame = document.querySelectorAll('iframe')[1] ?? document.body.appendChild(document.createElement('iframe'));
        frame.onload = () => { frame.contentWindow.postMessage(room, '*'); resolve(); };
        frame.src = '/frame.html' + query;
      }), [room, query]);
      const framed = await emitted(page, () => document.querySelectorAll('iframe')[1]?.contentWindow.__frame?.done);
      seen.push(`from a frame, ${room}`);
      check(isDeepStrictEqual(comments(framed.events), seen), `a frame page's socket, ${room}: ${show(comments(framed.events))}`);
    }
    await close();
  });
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await browser.close();
  await site.close();
}
for (const failure of failures) console.error(`FAIL: ${failure}`);
console.log(failures.length === 0 ? 'live-site scripts: every check passed' : `live-site scripts: ${failures.length} checks failed`);
process.exit(failures.length === 0 ? 0 : 1);
