import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { Fragment, type ReactElement } from 'react';
import { Autocomplete, MenuItem, Select, TextField } from '@mui/material';
import { WindowTheme } from './theme';

// The style sheets of global styles in the page, each a sheet of its own.
const globalSheets = () => document.head.querySelectorAll('style[data-emotion^="css-global"]').length;

const fields: [string, () => ReactElement][] = [
  ['text fields', () => <TextField label="Name" />],
  [
    'selects',
    () => (
      <Select value="a">
        <MenuItem value="a">A</MenuItem>
      </Select>
    ),
  ],
  ['pickers', () => <Autocomplete options={['a', 'b']} renderInput={(params) => <TextField {...params} label="Pick" />} />],
];

describe('the windows theme', () => {
  it.each(fields)('adds no style sheet as %s mount', (_, field) => {
    const sheetsWith = (count: number) => {
      const shown = render(<WindowTheme>{Array.from({ length: count }, (_, n) => <Fragment key={n}>{field()}</Fragment>)}</WindowTheme>);
      const sheets = globalSheets();
      shown.unmount();
      return sheets;
    };
    expect(sheetsWith(3)).toBe(sheetsWith(0));
  });

  it("shrinks a field's label when the browser fills it in", () => {
    render(
      <WindowTheme>
        <TextField label="Name" />
      </WindowTheme>,
    );
    expect(document.querySelector('label')).toHaveAttribute('data-shrink', 'false');
    fireEvent.animationStart(screen.getByRole('textbox', { name: 'Name' }), { animationName: 'mui-auto-fill' });
    expect(document.querySelector('label')).toHaveAttribute('data-shrink', 'true');
  });
});
