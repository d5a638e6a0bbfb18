// The Profiles page against the real program in browser mode: create, rename, duplicate, switch, delete
// and reorder by dragging from the page, each checked in the profile folders and the list file on disk;
// the last profile cannot be deleted; after switching back from an imported copy whose action was renamed,
// the Events page names the current profile's action. Without the profile back end's list operations it
// is skipped.
//   node profiles.mjs <program> [--screenshot <png>] [--require profileops]
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checks, eventually, optionOf, readJson, startProgram } from './program.mjs';
import { zipOf } from './package_store.mjs';

const args = process.argv.slice(2);
const { check, skip, finish, failures } = checks(optionOf(args, '--require'));
const run = await startProgram(args[0]);
const { page, backEnd } = run;
const profiles = join(run.dataDir, 'profiles');
const listFile = () => readJson(join(profiles, 'config.json'));
const profileFile = (id) => readJson(join(profiles, id, 'config.json'));

try {
  const panel = page.locator('[data-page="profiles"]');
  const rows = panel.locator('[data-testid="profile-list"] [data-profile]');
  const row = (id) => panel.locator(`[data-testid="profile-list"] [data-profile="${id}"]`);
  const ids = () => rows.evaluateAll((list) => list.map((e) => e.getAttribute('data-profile')));
  const opened = await run.openTab(5, 'profiles');
  const [first] = (await backEnd('s::profiles::profile-list::get', null, 'c::profiles::profile-list::post')) ?? [];
  const named = first && (await backEnd('profile::name::req', first, `profile::${first}::name`));
  if (!named) {
    skip('profileops', 'profile create, rename, duplicate, switch and delete from the page');
  } else {
    await rows.first().waitFor({ timeout: 10000 });
    console.log(`measure: Profiles page drawn ${opened} ms after its tab's click; first row shown then`);
    check((await ids()).length === 1, 'a new data folder holds one profile');
    // The only profile cannot be deleted.
    await row(first).getByRole('button', { name: 'profile menu' }).click();
    check((await page.getByRole('menuitem', { name: 'Delete' }).getAttribute('aria-disabled')) === 'true', 'Delete is disabled for the last profile');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    // Create: a new row at the end, and a list file holding it.
    await panel.getByRole('button', { name: 'new profile' }).click();
    await rows.nth(1).waitFor({ timeout: 10000 }).catch(() => failures.push('a created profile gets a row'));
    const created = (await ids())[1];
    check((await row(created).textContent())?.includes('New Profile'), 'the new row is named "New Profile"');
    check((await eventually(() => profileFile(created)?.name === 'New Profile')) !== null, 'the new profile has its folder on disk');

    // Rename in place: hover, edit, type, Enter.
    await row(created).getByText('New Profile').hover();
    await row(created).getByRole('button', { name: 'edit' }).click();
    const field = row(created).getByRole('textbox');
    await field.fill('Sexta Live');
    await field.press('Enter');
    await row(created).getByText('Sexta Live').waitFor({ timeout: 10000 }).catch(() => failures.push('the renamed row shows its new name'));
    check((await eventually(() => profileFile(created)?.name === 'Sexta Live')) !== null, `the profile file holds the new name: ${JSON.stringify(profileFile(created)?.name)}`);

    // A name of invisible characters alone is refused by the page, and by the back end when sent anyway.
    await row(created).getByText('Sexta Live').hover();
    await row(created).getByRole('button', { name: 'edit' }).click();
    await field.fill('\u200b\u3164\u2800');
    await field.press('Enter');
    await page.getByText('O nome do perfil não pode ficar vazio').first().waitFor({ timeout: 10000 })
      .catch(() => failures.push('the page says a name of invisible characters is refused'));
    const kept = await backEnd('profile::name::post', [created, '\u200b\u00ad'], `profile::${created}::name`);
    check(kept === 'Sexta Live' && profileFile(created)?.name === 'Sexta Live',
      `the back end keeps the name: ${JSON.stringify(kept)} ${JSON.stringify(profileFile(created)?.name)}`);

    // Duplicate: a copy at the end, which becomes current.
    await row(created).getByRole('button', { name: 'profile menu' }).click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    await rows.nth(2).waitFor({ timeout: 10000 }).catch(() => failures.push('a duplicated profile gets a row'));
    const copy = (await ids())[2];
    await panel.locator(`[data-profile="${copy}"][data-current="true"]`).waitFor({ timeout: 10000 })
      .catch(() => failures.push('the copy becomes the current profile'));
    check((await eventually(() => listFile()?.current === copy && profileFile(copy)?.name?.startsWith('Sexta Live'))) !== null,
      `the copy is on disk and current: ${JSON.stringify(listFile())} ${JSON.stringify(profileFile(copy)?.name)}`);

    // Switch back to the first profile with its radio button.
    await row(first).getByRole('button', { name: 'current profile' }).click();
    await panel.locator(`[data-profile="${first}"][data-current="true"]`).waitFor({ timeout: 10000 })
      .catch(() => failures.push('the chosen profile becomes current'));
    check((await eventually(() => listFile()?.current === first)) !== null, `the list file names the chosen profile current: ${JSON.stringify(listFile())}`);

    // Delete the renamed one after confirming.
    await row(created).getByRole('button', { name: 'profile menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog');
    await confirm.getByText('Tem certeza que deseja deletar Sexta Live?').waitFor();
    await confirm.getByRole('button', { name: 'Ok' }).click();
    await row(created).waitFor({ state: 'detached', timeout: 10000 }).catch(() => failures.push('the deleted profile loses its row'));
    check((await eventually(() => !existsSync(join(profiles, created)) && !listFile()?.items?.includes(created))) !== null,
      `the deleted profile's folder and list entry are gone: ${JSON.stringify(listFile())}`);
    check(JSON.stringify(await ids()) === JSON.stringify([first, copy]), `the rows left: ${JSON.stringify(await ids())}`);

    // Drag the second row by its handle onto the first: the list file takes the new order.
    const handle = await row(copy).getByRole('button', { name: 'drag profile' }).boundingBox();
    const target = await row(first).boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, target.y + target.height / 2, { steps: 12 });
    await page.mouse.move(handle.x + handle.width / 2, target.y + target.height / 4, { steps: 4 });
    await page.mouse.up();
    check((await eventually(() => JSON.stringify(listFile()?.items) === JSON.stringify([copy, first]))) !== null,
      `a drop reorders the stored list: ${JSON.stringify(listFile())}`);
    check(JSON.stringify(await ids()) === JSON.stringify([copy, first]), `the rows in their new order: ${JSON.stringify(await ids())}`);

    // The delete question for a long name without blanks keeps to the dialog.
    const longName = 'Perfil'.repeat(40);
    await backEnd('profile::name::post', [copy, longName], `profile::${copy}::name`);
    await row(copy).getByRole('button', { name: 'profile menu' }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const question = page.getByRole('dialog').getByText(`Tem certeza que deseja deletar ${longName}?`);
    await question.waitFor();
    const fits = await question.evaluate((e) => {
      const paper = e.closest('.MuiDialog-paper').getBoundingClientRect();
      const text = e.getBoundingClientRect();
      return { fits: text.right <= paper.right && e.scrollWidth <= e.clientWidth && paper.right <= window.innerWidth, text: text.right, paper: paper.right };
    });
    check(fits.fits, `the delete question wraps within the dialog: ${JSON.stringify(fits)}`);
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    // An imported copy keeps its actions' ids: after switching back from a copy whose action was renamed,
    // the Events page names the action of the profile now current, not the copy's.
    const [actionId] = (await backEnd('actions::create::post', null, 'c::actions::action-list::post')) ?? [];
    const action = actionId && (await backEnd('actions::action::req', actionId, `actions::${actionId}::action`));
    await backEnd('actions::action::put', { ...action, name: 'Original' }, `actions::${actionId}::action`);
    const saved = await eventually(() => JSON.stringify(profileFile(first) ?? {}).includes('"Original"'));
    if (check(saved, 'the named action is saved with its profile')) {
      const zip = join(run.dataDir, 'copy.zip');
      const folder = join(profiles, first);
      writeFileSync(zip, zipOf(Object.fromEntries(readdirSync(folder, { withFileTypes: true })
        .filter((entry) => entry.isFile()).map((entry) => [entry.name, readFileSync(join(folder, entry.name), 'utf8')]))));
      const imported = await backEnd('profiles::import::post', zip, 'c::profiles::current::post');
      const copied = await backEnd('s::actions::action-list::get', null, 'c::actions::action-list::post');
      if (check(imported && imported !== first && copied?.includes(actionId), `the imported copy is current and holds the action under its id: ${imported} ${JSON.stringify(copied)}`)) {
        await backEnd('actions::action::put', { ...action, name: 'Renamed in the copy' }, `actions::${actionId}::action`);
        await backEnd('s::profiles::current::post', first, 'c::profiles::current::post');
        const triggers = await backEnd('triggers::create::post', { type: 'tiktok', sub_type: 'follow' }, 'triggers::trigger-list::post');
        const triggerId = triggers?.at(-1);
        const trigger = triggerId && (await backEnd('s::triggers::trigger::get', triggerId, `c::triggers::trigger::${triggerId}::post`));
        await backEnd('triggers::trigger::post', { ...trigger, target: [actionId] }, `c::triggers::trigger::${triggerId}::post`);
        await run.openTab(2, 'events');
        const selector = page.locator(`[data-trigger="${triggerId}"]`).getByRole('combobox');
        const shown = await eventually(async () => ((await selector.textContent().catch(() => '')) === 'Original' ? true : null), 10000);
        check(shown, `the trigger row names the current profile's action: ${await selector.textContent().catch(() => '')}`);
      }
    }
  }
  const screenshot = optionOf(args, '--screenshot');
  if (screenshot) await page.screenshot({ path: screenshot });
  check(run.problems.length === 0, run.problems.join('\n'));
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
} finally {
  await run.close();
}
finish('profiles page');
