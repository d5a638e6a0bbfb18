// The menu of a widget row, placed at the pointer. openMenu gives a promise of the chosen entry; closing the
// menu without a choice rejects it. One request at a time: a new one rejects the one before.
import { useCallback, useRef, useState, type ReactElement } from 'react';
import { ListItemIcon, ListItemText, Menu, MenuItem } from '@mui/material';
import { Icon } from '../../components/icons';
import { SCREEN_NUMBERS, type MenuChoice, type MenuPosition } from './widgetRecords';

interface Pending {
  position: MenuPosition;
  resolve(choice: MenuChoice): void;
  reject(reason: Error): void;
}

export function useWidgetMenu(): [ReactElement | null, (position: MenuPosition) => Promise<MenuChoice>] {
  const [pending, setPending] = useState<Pending | null>(null);
  const [submenuAnchor, setSubmenuAnchor] = useState<HTMLElement | null>(null);
  const current = useRef<Pending | null>(null);

  const end = useCallback((choice: MenuChoice | null) => {
    const request = current.current;
    current.current = null;
    setPending(null);
    setSubmenuAnchor(null);
    if (!request) return;
    if (choice) request.resolve(choice);
    else request.reject(new Error('closed without a choice'));
  }, []);

  const openMenu = useCallback(
    (position: MenuPosition) =>
      new Promise<MenuChoice>((resolve, reject) => {
        current.current?.reject(new Error('replaced by another menu'));
        const request = { position, resolve, reject };
        current.current = request;
        setSubmenuAnchor(null);
        setPending(request);
      }),
    [],
  );

  const element = pending ? (
    <WidgetContextMenu
      position={pending.position}
      submenuAnchor={submenuAnchor}
      onSubmenu={setSubmenuAnchor}
      onChoose={end}
    />
  ) : null;
  return [element, openMenu];
}

interface WidgetContextMenuProps {
  position: MenuPosition;
  submenuAnchor: HTMLElement | null;
  onSubmenu(anchor: HTMLElement | null): void;
  onChoose(choice: MenuChoice | null): void;
}

function WidgetContextMenu({ position, submenuAnchor, onSubmenu, onChoose }: WidgetContextMenuProps) {
  const entry = (label: string, icon: ReactElement, choice: MenuChoice) => (
    <MenuItem key={label} onClick={() => onChoose(choice)}>
      <ListItemIcon>{icon}</ListItemIcon>
      <ListItemText>{label}</ListItemText>
    </MenuItem>
  );
  return (
    <>
      <Menu
        open
        onClose={() => onChoose(null)}
        anchorReference="anchorPosition"
        anchorPosition={{ top: position.y, left: position.x }}
        onContextMenu={(e) => e.preventDefault()}
      >
        {entry('Delete', <Icon shape="Delete" color="error" fontSize="small" />, { type: 'delete' })}
        {entry('Edit', <Icon shape="Edit" fontSize="small" />, { type: 'edit' })}
        {entry('Rename', <Icon shape="Edit" fontSize="small" />, { type: 'rename' })}
        {entry('Reset Position', <Icon shape="Replay" fontSize="small" />, { type: 'reset_pos' })}
        {entry('Duplicate', <Icon shape="ContentCopy" fontSize="small" />, { type: 'duplicate' })}
        <MenuItem onClick={(e) => onSubmenu(e.currentTarget)}>
          <ListItemIcon>
            <Icon shape="East" fontSize="small" />
          </ListItemIcon>
          <ListItemText>Move</ListItemText>
          <Icon shape="ArrowRight" fontSize="small" style={{ marginLeft: 'auto' }} />
        </MenuItem>
      </Menu>
      <Menu
        open={submenuAnchor !== null}
        anchorEl={submenuAnchor}
        onClose={() => onSubmenu(null)}
        anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
        transformOrigin={{ vertical: 'center', horizontal: 'left' }}
        slotProps={{ paper: { sx: { maxHeight: 300, width: '20ch' } } }}
        onContextMenu={(e) => e.preventDefault()}
      >
        {SCREEN_NUMBERS.map((n) => (
          <MenuItem key={n} onClick={() => onChoose({ type: 'move', data: n })}>
            {`Screen ${n}`}
          </MenuItem>
        ))}
      </Menu>
    </>
  );
}
