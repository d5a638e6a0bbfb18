import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { installChannel } from '../ipc/channel';
import { WAIT_FOR_PAGE_MS } from './bounds';

// Every findBy and waitFor waits this long before it fails (the library's own 1 s fails under load).
configure({ asyncUtilTimeout: WAIT_FOR_PAGE_MS });

afterEach(() => {
  cleanup();
  installChannel(null);
});
