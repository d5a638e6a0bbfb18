// The row's menu: Delete (after a confirmation), Duplicate, and Merge with any profile of the list.
import { useRef, useState } from 'react';
import { ListItemIcon, ListItemText, Menu, MenuItem } from '@mui/material';
import { Icon } from '../../components/icons';
import { emit } from '../../ipc/channel';
import { shownName, useProfileName } from './profileList';

export interface ProfileMenuProps {
  id: string;
  profiles: readonly string[];
  anchor: HTMLElement | null;
  onClose: () => void;
  onDelete: () => void;
}

function MergeChoice({ id, onChoose }: { id: string; onChoose: (id: string) => void }) {
  const name = useProfileName(id);
  return (
    <MenuItem onClick={() => onChoose(id)} data-profile={id}>
      <ListItemText slotProps={{ primary: { noWrap: true } }}>{name === null ? '' : shownName(name)}</ListItemText>
    </MenuItem>
  );
}

export function ProfileMenu({ id, profiles, anchor, onClose, onDelete }: ProfileMenuProps) {
  const mergeItem = useRef<HTMLLIElement>(null);
  const [mergeOpen, setMergeOpen] = useState(false);
  const closeAll = () => {
    setMergeOpen(false);
    onClose();
  };
  // The last profile stays: the store always needs a current one.
  const last = profiles.length <= 1;

  return (
    <>
      <Menu anchorEl={anchor} open={anchor !== null} onClose={closeAll}>
        <MenuItem
          disabled={last}
          onClick={() => {
            closeAll();
            onDelete();
          }}
          sx={{ color: 'error.main' }}
        >
          <ListItemIcon>
            <Icon shape="Delete" color="error" />
          </ListItemIcon>
          <ListItemText>Delete</ListItemText>
        </MenuItem>
        <MenuItem
          onClick={() => {
            closeAll();
            emit('profiles::duplicate::post', id);
          }}
        >
          <ListItemIcon>
            <Icon shape="ContentCopy" />
          </ListItemIcon>
          <ListItemText>Duplicate</ListItemText>
        </MenuItem>
        <MenuItem ref={mergeItem} onClick={() => setMergeOpen(true)} aria-haspopup="menu" aria-expanded={mergeOpen}>
          <ListItemIcon>
            <Icon shape="Merge" />
          </ListItemIcon>
          <ListItemText>Merge</ListItemText>
          <Icon shape="ArrowRight" />
        </MenuItem>
      </Menu>
      <Menu
        anchorEl={mergeItem.current}
        open={anchor !== null && mergeOpen}
        onClose={() => setMergeOpen(false)}
        anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
        transformOrigin={{ vertical: 'top', horizontal: 'left' }}
        slotProps={{ paper: { sx: { maxHeight: 300, width: '20ch' } }, list: { 'aria-label': 'Merge with' } }}
      >
        {profiles.map((other) => (
          <MergeChoice
            key={other}
            id={other}
            onChoose={(chosen) => {
              closeAll();
              emit('profiles::merge::post', [id, chosen]);
            }}
          />
        ))}
      </Menu>
    </>
  );
}
