import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { EventDisplayer, pixAmountText } from './EventDisplayer';

// Role queries over MUI trees are slow on a loaded machine; the default 5 s is too tight there.
describe('EventDisplayer', { timeout: 30_000 }, () => {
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
});
