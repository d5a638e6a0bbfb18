// The Integrations page in headless Chromium against the real program in browser mode: a package of the
// loopback store (a zip made from a fixture folder) installed from the store panel, its settings page
// (the package's own Main.jsx, compiled in the page) edited and saved, and a package whose settings page
// fails while drawing shown with its error inside the dialog. Exit code 0 when every check passed.
//   node integrations.mjs <program> [--require integrations]
// Without the integrations back end the checks are skipped with a line saying so, unless --require
// names it.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { checks, eventually, optionOf, startProgram } from './program.mjs';
import { startPackageStore, zipOf } from './package_store.mjs';

const args = process.argv.slice(2);
const program = args[0];
const { check, skip, finish, failures } = checks(optionOf(args, '--require'));

// Every file of a fixture package, by its path inside the package.
const packageOf = (name) => {
  const root = join(import.meta.dirname, 'fixtures', 'integrations', name);
  const files = {};
  const walk = (folder) => {
    for (const entry of readdirSync(folder)) {
      const path = join(folder, entry);
      if (statSync(path).isDirectory()) walk(path);
      else files[relative(root, path)] = readFileSync(path, 'utf8');
    }
  };
  walk(root);
  return { manifest: JSON.parse(files['manifest.json']), zip: zipOf(files) };
};

const store = await startPackageStore({ packages: [packageOf('demo'), packageOf('broken'), packageOf('static')] });
const app = await startProgram(program, { env: { VORTIQ_SERVICE_API_URL: store.url } });
const { page, backEnd } = app;
try {
  // The store's listing needs the account's token: the program has signed in by now.
  // A build without the store's back end leaves a search unanswered.
  const searched = await backEnd('integrations::api::search-integration::post', '', 'integrations::api::searched-manifest-list::post', 15000);
  if (searched === null) {
    skip('integrations', 'install from the store and settings pages');
  } else {
    check(searched.data?.length === 3, `the store lists the three fixture packages: ${JSON.stringify(searched)}`);
    console.log(`measure: Integrations tab clicked to its page shown ${await app.openTab(4, 'integrations')} ms`);
    await page.getByRole('button', { name: 'store' }).click();
    const storeRow = (ns) => page.locator(`[data-store-package="${ns}"]`);
    await storeRow('demo').waitFor({ timeout: 15000 }).catch(() => failures.push('the store panel lists the demo package'));

    const install = async (ns) => {
      await storeRow(ns).getByRole('button', { name: 'install' }).click();
      await page.locator(`[data-integration="${ns}"]`).waitFor({ timeout: 30000 });
      await storeRow(ns).waitFor({ state: 'detached', timeout: 10000 }).catch(() => failures.push(`${ns} leaves the store panel once installed`));
    };
    await install('demo');
    const demo = page.locator('[data-integration="demo"]');
    check((await demo.getByText('Demo Overlay Bridge').count()) === 1, 'the installed row shows the package name');
    check((await demo.getByText('v3').count()) === 1, 'the installed row shows its version');
    check(store.requests.some((r) => r.path === '/v1/packages/download/demo' && r.authorized), 'the package came from the store with the token');

    // Its settings page: the package's Main.jsx with a file of its own folder, over the configuration.
    await demo.getByRole('button', { name: 'settings' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Edit Widget').waitFor({ timeout: 10000 });
    const port = dialog.getByLabel('Port');
    await port.waitFor({ timeout: 15000 }).catch(() => failures.push('the package settings page is shown'));
    check((await port.inputValue().catch(() => '')) === '4455', 'the page shows the package default configuration');
    await port.fill('6000');
    check((await dialog.getByText('listening on 6000').count()) === 1, 'the page redraws with the edit (its second file too)');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const config = await page.waitForFunction(
      () => new Promise((resolve) => {
        window.__VORTIQ__.listen('integration::demo::user-config', (e) => resolve(e.payload?.port === 6000 ? e.payload : null))
          .then(() => window.__VORTIQ__.emit('integration::user-config::req', 'demo'));
      }),
      null,
      { timeout: 10000 },
    ).then((handle) => handle.jsonValue(), () => null);
    check(config !== null, 'the saved configuration reached the back end');

    // A page that fails while drawing shows its error in the dialog; the window goes on.
    await storeRow('broken').waitFor({ timeout: 10000 });
    await install('broken');
    // Closed, the store panel draws nothing of its list: the row still listed is covered or out of sight.
    const storeButton = page.getByRole('button', { name: 'store' });
    const rowDrawn = () => page.evaluate(() => {
      const row = document.querySelector('[data-store-package="static"]');
      const box = row?.getBoundingClientRect();
      return Boolean(box && row.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)));
    });
    check(await rowDrawn(), 'the open store panel draws the static package');
    await storeButton.click();
    check((await eventually(async () => !(await rowDrawn()), 5000)) !== null, 'the closed store panel draws none of its rows');
    await storeButton.click();
    await eventually(rowDrawn, 5000);
    const before = app.problems.length;
    await page.locator('[data-integration="broken"]').getByRole('button', { name: 'settings' }).click();
    await dialog.getByText('Edit Widget').waitFor({ timeout: 10000 });
    const contained = await dialog.locator('[data-page-error]').waitFor({ timeout: 15000 }).then(() => true, () => false);
    check(contained, 'the broken page shows its error inside the dialog');
    check((await dialog.locator('[data-page-error]').textContent().catch(() => '')).includes("reading 'map'"), 'the error names what failed');
    // Its failure is logged on the console, as a page's own errors are; nothing else is.
    app.problems.splice(before).forEach((line) => check(/reading 'map'|integration\/Main\.jsx|integration settings page failed/.test(line), `only the page's failure is logged: ${line}`));
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    check(await page.locator('#vertical-tab-0').isVisible(), 'the window still shows its tabs');

    // A page that cannot load (a static import declaration) is said so in the dialog; Save sends the
    // configuration unchanged.
    await install('static');
    const loading = app.problems.length;
    await page.locator('[data-integration="static"]').getByRole('button', { name: 'settings' }).click();
    await dialog.getByText('Edit Widget').waitFor({ timeout: 10000 });
    // Waits for the console line (up to 15 s), not for a time.
    const logged = await (async () => {
      for (let n = 0; n < 150 && app.problems.length === loading; n += 1) await page.waitForTimeout(100);
      return app.problems.splice(loading);
    })();
    check(logged.some((line) => /did not load/.test(line)), `the load failure goes to the console: ${logged.join(' | ')}`);
    const host = dialog.locator('[data-integration-settings="static"]');
    const said = await host.locator('[data-page-error]').waitFor({ timeout: 15000 }).then(() => host.innerText(), () => '');
    check(said.includes('não pôde ser carregada'), `the dialog says the page could not be loaded: ${said}`);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  check(app.problems.length === 0, app.problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await app.close();
  await store.close();
}
finish('integrations page');
