// The pictures kept in a profile's folder ("profiles/<id>/images" of the data folder), as asset-scheme
// addresses. A folder that is missing or cannot be read has none.
import { convertFileSrc, invoke } from '../../ipc/channel';
import { appDataDir, joinPath } from '../../lib/paths';
import { isProfileImage } from './profileList';

export async function profileImages(id: string): Promise<string[]> {
  try {
    const folder = await joinPath(await appDataDir(), 'profiles', id, 'images');
    const entries = await invoke('plugin:fs|read_dir', { path: folder });
    const names = (Array.isArray(entries) ? entries : [])
      .map((entry) => entry?.name)
      .filter((name): name is string => typeof name === 'string' && isProfileImage(name));
    const paths = await Promise.all(names.map((name) => joinPath(folder, name)));
    return paths.map(convertFileSrc);
  } catch {
    return [];
  }
}
