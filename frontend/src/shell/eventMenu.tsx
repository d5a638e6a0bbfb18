// The small Edit/Delete menu the lists open on a row; one at a time. Opening it gives a promise that
// settles with the chosen item, or rejects when the menu is dismissed.
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from 'react';
import { ListItemIcon, ListItemText, Menu, MenuItem } from '@mui/material';
import { Icon } from '../components/icons';

export type EventMenuChoice = 'edit' | 'delete';
export type OpenEventMenu = (anchor: Element) => Promise<EventMenuChoice>;

export class MenuDismissed extends Error {
  constructor() {
    super('menu dismissed');
  }
}

const EventMenuContext = createContext<OpenEventMenu>(() => Promise.reject(new MenuDismissed()));

export const useEventMenu = () => useContext(EventMenuContext);

interface Pending {
  resolve: (choice: EventMenuChoice) => void;
  reject: (reason: MenuDismissed) => void;
}

export function EventMenuProvider({ children }: { children: ReactNode }) {
  const [anchor, setAnchor] = useState<Element | null>(null);
  const pending = useRef<Pending | null>(null);

  const settle = (choice: EventMenuChoice | null) => {
    const current = pending.current;
    pending.current = null;
    setAnchor(null);
    if (!current) return;
    if (choice) current.resolve(choice);
    else current.reject(new MenuDismissed());
  };

  const open = useCallback<OpenEventMenu>((element) => {
    pending.current?.reject(new MenuDismissed());
    return new Promise<EventMenuChoice>((resolve, reject) => {
      pending.current = { resolve, reject };
      setAnchor(element);
    });
  }, []);

  return (
    <EventMenuContext.Provider value={open}>
      {children}
      <Menu anchorEl={anchor} open={anchor !== null} onClose={() => settle(null)}>
        <MenuItem onClick={() => settle('edit')}>
          <ListItemIcon>
            <Icon shape="Edit" fontSize="small" />
          </ListItemIcon>
          <ListItemText>Edit</ListItemText>
        </MenuItem>
        <MenuItem onClick={() => settle('delete')}>
          <ListItemIcon>
            <Icon shape="Delete" fontSize="small" color="error" />
          </ListItemIcon>
          <ListItemText>Delete</ListItemText>
        </MenuItem>
      </Menu>
    </EventMenuContext.Provider>
  );
}
