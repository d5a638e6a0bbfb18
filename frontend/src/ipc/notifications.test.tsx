import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { Notifications, readNotification, useBackEndNotifications } from './notifications';
import { installFakeChannel, settle } from '../test/fakeChannel';

describe('readNotification', () => {
  it.each([
    [['Salvo'], ['Salvo', {}]],
    [['Falhou', { type: 'error' }], ['Falhou', { type: 'error' }]],
    [['x', { type: 'bogus' }], ['x', {}]],
    [['x', null], ['x', {}]],
    ['just text', null],
    [[42, { type: 'error' }], null],
    [[], null],
  ])('%j', (payload, expected) => expect(readNotification(payload)).toEqual(expected));
});

function Host() {
  useBackEndNotifications();
  return <Notifications />;
}

describe('back-end notifications', () => {
  it('become toasts of their kind', async () => {
    const fake = installFakeChannel();
    render(<Host />);
    await settle();
    fake.publish('notification::notify', ['Perfil salvo', { type: 'success' }]);
    fake.publish('notification::notify', ['integração nao encontrada', { type: 'error' }]);
    fake.publish('notification::notify', ['sem opções']);
    const toastOf = async (text: string) => (await screen.findByText(text)).closest('.Toastify__toast');
    expect(await toastOf('Perfil salvo')).toHaveClass('Toastify__toast--success');
    expect(await toastOf('integração nao encontrada')).toHaveClass('Toastify__toast--error');
    expect(await toastOf('sem opções')).toHaveClass('Toastify__toast--default');
    expect(document.querySelector('.Toastify__toast-container')).toHaveClass('Toastify__toast-container--bottom-left');
  });
});
