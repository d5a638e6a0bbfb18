import { afterEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { ChannelGuard, channelLossTexts, channelLostTitle, reloadPageText } from './ChannelGuard';
import { installFakeChannel } from '../test/fakeChannel';

// The page bridge as the program injects it, reduced to its loss report: `lose` is the socket closing.
function installBridge() {
  const watchers = new Set<(loss: unknown) => void>();
  window.__VORTIQ__ = {
    listen: () => new Promise(() => {}),
    emit: () => Promise.resolve(),
    invoke: () => new Promise(() => {}),
    convertFileSrc: (path) => path,
    onLost: (handler) => {
      watchers.add(handler);
      return () => watchers.delete(handler);
    },
  };
  return (loss: unknown) => act(() => watchers.forEach((watcher) => watcher(loss)));
}

afterEach(() => {
  delete window.__VORTIQ__;
});

describe('a window whose channel is lost', () => {
  it.each([
    ['replaced', 'replaced', 'outra aba', true],
    ['closed', 'closed', 'fechou esta janela', false],
    ['stopping', 'stopped', 'encerrado', true],
    ['a reason of a later program', 'stopped', 'encerrado', true],
  ] as const)('told "%s" shows the notice for %s instead of its pages', (told, loss, says, offersReload) => {
    const lose = installBridge();
    render(
      <ChannelGuard>
        <ul data-testid="widget-list" />
      </ChannelGuard>,
    );
    expect(screen.getByTestId('widget-list')).toBeInTheDocument();
    lose(told);
    expect(screen.queryByTestId('widget-list')).toBeNull();
    const notice = screen.getByRole('dialog', { name: channelLostTitle });
    expect(screen.getByTestId('channel-lost')).toHaveAttribute('data-loss', loss);
    expect(notice).toHaveTextContent(channelLossTexts[loss]);
    expect(channelLossTexts[loss]).toContain(says);
    expect(screen.queryByRole('button', { name: reloadPageText }) !== null).toBe(offersReload);
  });

  it('keeps the first reason it was told', () => {
    const lose = installBridge();
    render(<ChannelGuard>pages</ChannelGuard>);
    lose('replaced');
    lose('stopping');
    expect(screen.getByTestId('channel-lost')).toHaveAttribute('data-loss', 'replaced');
  });

  it('goes on showing the pages where the channel cannot be lost', () => {
    installFakeChannel();
    render(<ChannelGuard>pages</ChannelGuard>);
    expect(screen.getByText('pages')).toBeInTheDocument();
    expect(screen.queryByTestId('channel-lost')).toBeNull();
  });
});
