import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { installChannel } from '../ipc/channel';

afterEach(() => {
  cleanup();
  installChannel(null);
});
