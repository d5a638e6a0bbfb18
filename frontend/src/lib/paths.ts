// The framework's path service, as the pages reach it: the application-data folder, joining and base
// names. Each is a command of the path plug-in answered by the back end.
import { invoke } from '../ipc/channel';

// The path service's number for the roaming application-data folder of the program.
const appDataDirectory = 14;

export function appDataDir(): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory: appDataDirectory });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke('plugin:path|join', { paths });
}

export function baseName(path: string): Promise<string> {
  return invoke('plugin:path|basename', { path });
}
