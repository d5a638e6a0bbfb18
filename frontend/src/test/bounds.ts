// How long the tests wait, shared by every suite. Beside a full build and test run a lazily loaded page or
// a dialog takes several seconds to show what a quiet machine shows in well under one; the bounds hold
// there and cost nothing when the page is quick.
export const WAIT_FOR_PAGE_MS = 15_000;
// One test's limit: room for a few such waits.
export const TEST_LIMIT_MS = 60_000;
