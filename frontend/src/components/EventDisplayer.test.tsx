import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { EventDisplayer, pixAmountText } from './EventDisplayer';
import { GiftCatalogueProvider } from '../shell/giftCatalogue';
import { installFakeChannel, settle } from '../test/fakeChannel';

// Role queries over MUI trees are slow on a loaded machine; the default 5 s is too tight there.
describe('EventDisplayer', () => {
  it.each([
    [5, 'R$ 5'],
    [2.5, 'R$ 2.5'],
    [{ min: 10, max: 50 }, 'R$ 10 <-> 50'],
    ['5', ''],
    [null, ''],
    [undefined, ''],
  ])('a donation amount of %j reads "%s"', (amount, text) => expect(pixAmountText(amount)).toBe(text));

  it('draws each kind with its own mark and detail', () => {
    const { container, rerender } = render(<EventDisplayer type="hotkey" data={{ key: 'KeyK', is_repeating: false, keys: ['ControlLeft', 'KeyK'] }} />);
    expect(screen.getByText('ControlLeft+K')).toBeInTheDocument();
    expect(container.querySelector('[data-testid="KeyboardIcon"]')).not.toBeNull();

    rerender(<EventDisplayer type="pix" data={{ amount: 5, currency: 'BRL', username: 'ana', message: 'oi' }} />);
    expect(screen.getByText('R$ 5')).toBeInTheDocument();

    rerender(<EventDisplayer type="tiktok" data={{ sub_type: 'like', payload: { uniqueId: 'ana' } }} />);
    expect(container.querySelector('[data-event-kind="like"]')).not.toBeNull();

    rerender(<EventDisplayer type="tiktok" data={{ sub_type: 'gift', payload: { giftId: 5655 } }} />);
    // A gift the catalogue does not know is a question mark beside the live mark.
    expect(container.querySelector('[data-event-kind="gift"] [data-testid="QuestionMarkIcon"]')).not.toBeNull();

    rerender(<EventDisplayer type="webhook" data={{ anything: 1 }} />);
    expect(container.querySelector('[data-testid="QuestionMarkIcon"]')).not.toBeNull();
    expect(container.textContent).toBe('');
  });

  // The Live log hands over a live event, a trigger row its filter; a known gift shows its picture in both.
  it.each([
    ['a logged gift', { sub_type: 'gift', payload: { giftId: 5655, uniqueId: 'ana' } }, 'img'],
    ['a gift trigger', { type: 'tiktok', sub_type: 'gift', gift: 5655, amount: 1 }, 'img'],
    ['a trigger for any gift', { type: 'tiktok', sub_type: 'gift', amount: 100 }, 'DiamondIcon'],
    ['a trigger for a gift not in the catalogue', { type: 'tiktok', sub_type: 'gift', gift: 7 }, 'QuestionMarkIcon'],
    ['a like trigger', { type: 'tiktok', sub_type: 'like', amount: 200 }, 'ThumbUpIcon'],
  ])('%s shows its 40 px icon', async (_, data, drawn) => {
    const fake = installFakeChannel();
    const { container } = render(
      <GiftCatalogueProvider>
        <EventDisplayer type="tiktok" data={data} />
      </GiftCatalogueProvider>,
    );
    await settle();
    fake.publish('tiktok::available-gifts', [{ id: 5655, name: 'Rose', diamonds: 1, icon_url: 'https://cdn.example/5655.png', icon_path: '/data/5655.png' }]);
    const holder = container.querySelector('[data-event-kind]')!;
    const icon = drawn === 'img' ? holder.querySelector('img')?.parentElement : holder.querySelector(`[data-testid="${drawn}"]`);
    expect(icon).not.toBeNull();
    if (drawn === 'img') expect(holder.querySelector('img')).toHaveAttribute('src', expect.stringContaining('5655.png'));
    expect(getComputedStyle(icon!).width === '40px' || getComputedStyle(icon!).fontSize === '40px').toBe(true);
  });
});
