// A main window whose page channel is gone, against the real program in browser mode: a second tab opened
// on the program's address takes the window over, and the first one says so (and how to get back) in place
// of its pages; reloading it takes the window back; when the program stops, the tab that has the window
// says that too. Exit code 0 when every check passed.
//   node page_channel.mjs <program>
import { checkPage, checks, optionOf, startProgram } from './program.mjs';

const args = process.argv.slice(2);
const checked = checks(optionOf(args, '--require'));
const { check } = checked;
const app = await startProgram(args[0], { storedCredentials: true });
const { page: first, context } = app;

const notice = (page, loss) => page.locator(`[data-testid="channel-lost"][data-loss="${loss}"]`);
const shows = (locator) => locator.waitFor({ timeout: 15000 }).then(() => true, () => false);

await checkPage(app, checked, 'page channel', async () => {
  const origin = new URL(first.url()).origin;
  check(await shows(first.locator('#vertical-tab-0')), 'the first tab shows the window');
  // Among many listeners of one event, removing one stops exactly that one.
  const heard = await first.evaluate(async () => {
    const bridge = window.__VORTIQ__;
    const got = [];
    const stops = await Promise.all([0, 1, 2].map((n) => bridge.listen('probe::removal', () => got.push(n))));
    const other = await bridge.listen('probe::other', () => got.push('other'));
    await stops[1]();
    await bridge.emit('probe::removal', 1);
    await bridge.emit('probe::other', 1);
    const deadline = Date.now() + 5000;
    while (got.length < 3 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
    await Promise.all([stops[0](), stops[2](), other()]);
    return got.map(String).sort().join(',');
  });
  check(heard === '0,2,other', `a removed listener hears nothing, the others still do (${heard})`);

  const second = await context.newPage();
  await second.goto(origin + '/');
  check(await shows(second.locator('#vertical-tab-0')), 'a second tab on the address shows the window');
  check(await shows(notice(first, 'replaced')), 'the first tab says at once that it lost the window');
  check((await first.getByRole('dialog').textContent())?.includes('outra aba'), 'and that another tab has it now');
  check((await first.locator('#vertical-tab-0').count()) === 0, 'its pages (and their lists) are gone');

  // Reloading is the way back: the window comes to this tab again, and the other one is told.
  await first.getByRole('button', { name: 'Recarregar esta página' }).click();
  check(await shows(first.locator('#vertical-tab-0')), 'the reloaded tab shows the window again');
  check(await shows(notice(second, 'replaced')), 'the tab it came back from says so');

  // A request the page had under way when the program went is cut: that, and nothing else, may be logged.
  const beforeStop = app.problems.length;
  const ended = await app.endBySignals(1000);
  check(ended !== null, 'the program stops on a signal');
  check(await shows(notice(first, 'stopped')), 'the tab that had the window says that the program is gone');
  check((await first.locator('#vertical-tab-0').count()) === 0, 'and shows no pages of a program that is gone');
  app.problems.splice(beforeStop).forEach((line) => check(/Failed to load resource: net::ERR_CONNECTION_(RESET|REFUSED|CLOSED)/.test(line),
    `only a request cut by the stop is logged: ${line}`));
});
