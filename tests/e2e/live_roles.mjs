// Role triggers in the real program (browser mode), fired from the bytes the live site sends: a loopback live
// page runs the six live-site scripts as the build writes them, its room sends comments of viewers whose
// roles stand in their badges and attributes, and the scripts' "tiktok::event" goes to the program through
// its main window. Each role's trigger must start its own action for its viewer only. Exit code 0 when every
// check passed.
//   node live_roles.mjs <program> <folder of the built live-site scripts>
import { checks, eventually, startProgram } from './program.mjs';
import { Proto, badge, message, pushFrame, user } from '../live/webview/webcast_bytes.mjs';
import { bridgeScript, injectedScripts, startLiveSite } from '../live/webview/live_site.mjs';

const [program, scriptsFolder] = process.argv.slice(2);
const { check, failures, finish } = checks();

// role -> the viewer who holds it, in one of the site's forms.
const viewers = [
  ['moderator', { badges: [badge.scene(1)] }],
  ['subscriber', { more: (u) => u.varint(1090, 1) }],
  ['new_gifter', { badges: [badge.text('live_ng_gifter_badge')] }],
  ['top_gifter_rank', { badges: [badge.image('https://p16.example/webcast/ranklist_top_gifter_3.png')] }],
  [null, { badges: [badge.scene(2)], more: (u) => u.message(63, new Proto().varint(2, 0)) }],
];
const name = (role) => role ?? 'nobody';
const site = await startLiveSite({
  roles: { frames: [pushFrame(viewers.map(([role, form], n) => message.chat(user({ id: 500 + n, uniqueId: name(role), ...form }), 'oi')))] },
});
const run = await startProgram(program);
const { page, backEnd } = run;
try {
  // One action and one comment trigger for each role.
  const actionOf = {};
  for (const [role] of viewers.filter(([role]) => role)) {
    const actions = await backEnd('actions::create::post', null, 'c::actions::action-list::post');
    const triggers = await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'comment', role: [role] }, 'triggers::trigger-list::post');
    const trigger = await backEnd('s::triggers::trigger::get', triggers.at(-1), `c::triggers::trigger::${triggers.at(-1)}::post`);
    actionOf[role] = actions.at(-1);
    await backEnd('triggers::trigger::post', { ...trigger, target: [actionOf[role]] }, `c::triggers::trigger::${trigger.id}::post`);
  }
  await page.evaluate(() => {
    window.__triggered = [];
    return window.__VORTIQ__.listen('event_triggered', (e) => window.__triggered.push(e.payload));
  });

  const live = await run.context.newPage();
  await live.exposeFunction('__toProgram', (event, payload) => page.evaluate(([e, p]) => window.__VORTIQ__.emit(e, p), [event, payload]));
  await live.addInitScript({ content: bridgeScript('__toProgram') });
  await live.addInitScript({ content: injectedScripts(scriptsFolder) });
  await live.goto(site.livePage({ room: 'roles', batch: 'none' }));
  await live.waitForFunction(() => window.__page.done, null, { timeout: 10000 });

  const expected = viewers.filter(([role]) => role).length;
  const triggered = await eventually(async () => {
    const got = await page.evaluate(() => window.__triggered);
    return got.length >= expected ? got : null;
  }, 15000);
  await new Promise((resolve) => setTimeout(resolve, 300));  // room for one that should not come
  const all = await page.evaluate(() => window.__triggered);
  check(triggered !== null && all.length === expected, `one trigger fired for each viewer with a role: ${JSON.stringify(all)}`);
  for (const [role] of viewers) {
    const fired = all.filter((t) => t.payload?.payload?.uniqueId === name(role)).flatMap((t) => t.actions.flatMap(([, ids]) => ids));
    const wanted = role ? [actionOf[role]] : [];
    check(JSON.stringify(fired) === JSON.stringify(wanted), `${name(role)}'s comment starts ${JSON.stringify(wanted)}: ${JSON.stringify(fired)}`);
  }
  check(run.problems.length === 0, run.problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await run.close();
  await site.close();
}
finish('role triggers from the live site\'s bytes');
process.exit(0);
