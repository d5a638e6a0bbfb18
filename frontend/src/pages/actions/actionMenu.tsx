// The page's one action menu: Copy, Duplicate, Delete, Copy Id. Opening it gives a promise that settles
// with the entry chosen, or rejects when the menu is dismissed.
import { useCallback, useRef, useState } from 'react';
import { ListItemIcon, ListItemText, Menu, MenuItem } from '@mui/material';
import { Icon } from '../../components/icons';
import type { ActionMenuChoice, OpenActionMenu } from './editor/nodeStore';

export class ActionMenuDismissed extends Error {
  constructor() {
    super('action menu dismissed');
  }
}

interface Pending {
  resolve: (choice: ActionMenuChoice) => void;
  reject: (reason: ActionMenuDismissed) => void;
}

const entries: [ActionMenuChoice, string, React.ReactNode][] = [
  ['copy', 'Copy', <Icon shape="ContentCopy" fontSize="small" />],
  ['duplicate', 'Duplicate', <Icon shape="ContentCopy" fontSize="small" />],
  ['delete', 'Delete', <Icon shape="Delete" fontSize="small" color="error" />],
  ['id', 'Copy Id', <Icon shape="Fingerprint" fontSize="small" />],
];

export function useActionMenu(): { open: OpenActionMenu; menu: React.ReactNode } {
  const [anchor, setAnchor] = useState<Element | null>(null);
  const pending = useRef<Pending | null>(null);

  const settle = (choice: ActionMenuChoice | null) => {
    const current = pending.current;
    pending.current = null;
    setAnchor(null);
    if (!current) return;
    if (choice) current.resolve(choice);
    else current.reject(new ActionMenuDismissed());
  };

  const open = useCallback<OpenActionMenu>((element) => {
    pending.current?.reject(new ActionMenuDismissed());
    return new Promise<ActionMenuChoice>((resolve, reject) => {
      pending.current = { resolve, reject };
      setAnchor(element);
    });
  }, []);

  const menu = (
    <Menu anchorEl={anchor} open={anchor !== null} onClose={() => settle(null)}>
      {entries.map(([choice, label, icon]) => (
        <MenuItem key={choice} onClick={() => settle(choice)}>
          <ListItemIcon>{icon}</ListItemIcon>
          <ListItemText>{label}</ListItemText>
        </MenuItem>
      ))}
    </Menu>
  );
  return { open, menu };
}
