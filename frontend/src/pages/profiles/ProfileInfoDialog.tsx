// A profile's description, editable, with the pictures kept in its folder.
import { useEffect, useState } from 'react';
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, ImageList, ImageListItem, TextField, Typography } from '@mui/material';
import { emit, subscribe } from '../../ipc/channel';
import { profileImages } from './profileImages';

export interface ProfileInfoDialogProps {
  id: string;
  onClose: () => void;
}

// Exists only while open: opening listens, then asks for the description and reads the pictures.
export function ProfileInfoDialog({ id, onClose }: ProfileInfoDialogProps) {
  const [description, setDescription] = useState<{ text: string } | null>(null);
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState('');
  const [images, setImages] = useState<string[]>([]);

  useEffect(
    () =>
      subscribe([[`profile::${id}::description`, (e) => setDescription({ text: typeof e.payload === 'string' ? e.payload : '' })]], () =>
        emit('profile::description::req', id),
      ),
    [id],
  );
  useEffect(() => {
    let open = true;
    profileImages(id).then((found) => open && setImages(found));
    return () => {
      open = false;
    };
  }, [id]);

  if (description === null) return null;
  return (
    <Dialog open fullWidth onClose={onClose} aria-labelledby="profile-info-title">
      <DialogTitle id="profile-info-title">Profile Description</DialogTitle>
      <DialogContent>
        {editing ? (
          <TextField
            multiline
            rows={4}
            fullWidth
            value={edited}
            onChange={(e) => setEdited(e.target.value)}
            slotProps={{ htmlInput: { 'aria-label': 'Profile Description' } }}
          />
        ) : (
          <Typography variant="h6" component="p" sx={{ whiteSpace: 'pre-wrap' }} data-testid="profile-description">
            {description.text}
          </Typography>
        )}
        <ImageList cols={2} gap={4}>
          {images.map((src) => (
            <ImageListItem key={src}>
              <img src={src} alt="" loading="lazy" />
            </ImageListItem>
          ))}
        </ImageList>
      </DialogContent>
      <DialogActions>
        {editing ? (
          <>
            <Button
              variant="contained"
              onClick={() => {
                setEditing(false);
                emit('profile::description::post', [id, edited]);
              }}
            >
              Save
            </Button>
            <Button
              onClick={() => {
                setEditing(false);
                emit('profile::description::req', id);
              }}
            >
              Cancel
            </Button>
          </>
        ) : (
          <>
            <Button
              onClick={() => {
                setEdited(description.text);
                setEditing(true);
              }}
            >
              Edit
            </Button>
            <Button onClick={onClose}>Close</Button>
          </>
        )}
      </DialogActions>
    </Dialog>
  );
}
