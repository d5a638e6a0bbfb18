// Imports a file into the asset store and names it ("input") or shows it ("image"). The file dialog and
// the import are the back end's commands; the picked name is the file's base name.
import { useEffect, useState, type ReactNode } from 'react';
import {
  Box,
  ButtonBase,
  CircularProgress,
  IconButton,
  InputAdornment,
  TextField,
  type BoxProps,
  type SxProps,
  type TextFieldProps,
  type Theme,
} from '@mui/material';
import ArrowDropDownIcon from '@mui/icons-material/ArrowDropDown';
import DeleteIcon from '@mui/icons-material/Delete';
import InsertPhotoIcon from '@mui/icons-material/InsertPhoto';
import { convertFileSrc, invoke } from '../ipc/channel';
import { appDataDir, baseName, joinPath } from '../lib/paths';
import type { AssetRef } from '../lib/records';

// [label, [extension, ...]], as the file dialog takes them.
export type FileFilter = [label: string, extensions: string[]];

export const imageFilters: FileFilter[] = [
  ['Image', ['png', 'webp', 'jpg', 'jpeg', 'svg', 'gif']],
  ['All files', ['*']],
];

interface PickerCommon {
  asset?: AssetRef | null;
  onSelect: (asset: AssetRef | null) => void;
  onLoading?: () => void;
  title?: string;
  filters?: FileFilter[];
}

export type AssetPickerProps =
  | (PickerCommon & { variant?: 'input' } & Omit<TextFieldProps, 'variant' | 'onSelect' | 'value'>)
  | (PickerCommon & { variant: 'image'; sx?: SxProps<Theme> } & Omit<BoxProps, 'onSelect' | 'title'>);

// Digest -> asset-scheme address, for the whole page; entries are never removed, so an asset shown once
// shows at once the next time.
const imageUrls = new Map<string, string>();

// Asks for a file and imports it; null when the dialog was cancelled or the import failed.
export async function pickAsset(title: string | undefined, filters: FileFilter[] | undefined, onBusy: () => void) {
  const path = await invoke('select_file', { title, filters });
  if (typeof path !== 'string') return null;
  onBusy();
  const digest = await invoke('assets_resolve_asset', { path });
  const name = await baseName(path).catch(() => 'Error');
  return { name, asset: digest } satisfies AssetRef;
}

function usePicking(props: PickerCommon, filters: FileFilter[] | undefined) {
  const [busy, setBusy] = useState(false);
  const pick = () => {
    if (busy) return;
    pickAsset(props.title, filters, () => {
      setBusy(true);
      props.onLoading?.();
    })
      .then((picked) => picked && props.onSelect(picked))
      .catch(() => undefined)
      .finally(() => setBusy(false));
  };
  return { busy, pick };
}

function useAssetImage(digest: string | null | undefined) {
  const [url, setUrl] = useState<string | undefined>(digest ? imageUrls.get(digest) : undefined);
  useEffect(() => {
    if (!digest) {
      setUrl(undefined);
      return;
    }
    const known = imageUrls.get(digest);
    if (known) {
      setUrl(known);
      return;
    }
    let current = true;
    appDataDir()
      .then((folder) => joinPath(folder, 'assets', digest))
      .then((path) => {
        const address = convertFileSrc(path);
        imageUrls.set(digest, address);
        if (current) setUrl(address);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [digest]);
  return digest ? url : undefined;
}

export function AssetPicker(props: AssetPickerProps) {
  if (props.variant === 'image') return <ImagePicker {...props} />;
  return <InputPicker {...props} />;
}

function InputPicker({ asset, onSelect, onLoading, title, filters, variant: _variant, label, slotProps, ...field }: Extract<AssetPickerProps, { variant?: 'input' }>) {
  const { busy, pick } = usePicking({ asset, onSelect, onLoading, title }, filters);
  const end: ReactNode = busy ? (
    <CircularProgress size={20} />
  ) : (
    <IconButton size="small" aria-label="select file" onClick={pick}>
      <ArrowDropDownIcon />
    </IconButton>
  );
  return (
    <TextField
      fullWidth
      {...field}
      label={label ?? 'Asset'}
      placeholder="Select File"
      value={asset?.name ?? ''}
      slotProps={{
        ...slotProps,
        inputLabel: { shrink: true, ...(slotProps?.inputLabel as object) },
        input: { readOnly: true, endAdornment: <InputAdornment position="end">{end}</InputAdornment> },
      }}
    />
  );
}

function ImagePicker({ asset, onSelect, onLoading, title, filters, variant: _variant, sx, ...tile }: Extract<AssetPickerProps, { variant: 'image' }>) {
  const { busy, pick } = usePicking({ asset, onSelect, onLoading, title }, filters ?? imageFilters);
  const [hovered, setHovered] = useState(false);
  const digest = asset?.asset ?? null;
  const url = useAssetImage(digest);
  return (
    <Box
      sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <ButtonBase
        {...(tile as object)}
        aria-label={asset?.name ?? 'select image'}
        onClick={pick}
        sx={{
          width: 100,
          height: 100,
          textAlign: 'center',
          backgroundImage: url ? `url("${url}")` : undefined,
          backgroundSize: 'contain',
          backgroundPosition: 'center',
          backgroundRepeat: 'no-repeat',
          backgroundColor: digest ? undefined : 'rgba(255, 255, 255, 0.1)',
          ...(sx as object),
        }}
      >
        {busy ? <CircularProgress size={20} /> : !digest && <InsertPhotoIcon />}
      </ButtonBase>
      {hovered && digest && (
        <IconButton size="small" color="error" aria-label="remove image" onClick={() => onSelect(null)}>
          <DeleteIcon fontSize="small" />
        </IconButton>
      )}
    </Box>
  );
}
