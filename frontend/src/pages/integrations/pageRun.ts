// What the Integrations page keeps for the whole run, across its displays: the last search text sent,
// the search waiting to go, and whether the store has been asked about updates.
import { emit } from '../../ipc/channel';

export const pageRun: {
  lastSearch: string | null;
  pendingSearch: ReturnType<typeof setTimeout> | null;
  updateCheckRequested: boolean;
} = { lastSearch: null, pendingSearch: null, updateCheckRequested: false };

export const searchDelayMs = 300;

// A text that differs from the last one sent replaces the waiting search; it goes out 300 ms later, also
// when the page has gone by then.
export function searchStore(text: string) {
  if (pageRun.lastSearch === text) return;
  if (pageRun.pendingSearch !== null) clearTimeout(pageRun.pendingSearch);
  pageRun.lastSearch = text;
  pageRun.pendingSearch = setTimeout(() => {
    pageRun.pendingSearch = null;
    emit('integrations::api::search-integration::post', text);
  }, searchDelayMs);
}

// For tests: a new run of the program.
export function resetPageRun() {
  if (pageRun.pendingSearch !== null) clearTimeout(pageRun.pendingSearch);
  Object.assign(pageRun, { lastSearch: null, pendingSearch: null, updateCheckRequested: false });
}
