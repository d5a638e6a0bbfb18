// Shows an integration's own settings page: its "Main.jsx" (script with markup elements) is read from the
// package's front folder, compiled on the spot and loaded as a module. The page reaches the program's
// modules through the window's `importMap`, by a fixed table of names or a file of its own front folder.
import { Component, useEffect, useState, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { Alert, Box, CircularProgress, Typography } from '@mui/material';
import { appDataDir, join } from './framework/path';
import { BaseDirectory, readTextFile } from './framework/fs';

type ModuleNamespace = Record<string, unknown> & { default?: unknown };
export type ModuleResolver = (name: string) => Promise<ModuleNamespace>;

declare global {
  interface Window {
    importMap?: ModuleResolver;
  }
}

// The names a package page may request; each is loaded on first use and the same module afterwards.
export const fixedModules: Record<string, () => Promise<unknown>> = {
  react: () => import('react'),
  '@mui/material': () => import('@mui/material'),
  // The library's whole icon set, as it is: a package page may import any of its icons. The window's own
  // icons are drawn by components/icons.
  '@mui/icons-material': () => import('@mui/icons-material'),
  '@vortiq/api/event': () => import('./framework/event'),
  '@vortiq/api/path': () => import('./framework/path'),
  '@vortiq/plugin-fs': () => import('./framework/fs'),
  '@vortiq/api/core': () => import('./framework/core'),
  uuid: () => import('uuid'),
  '@/components': () => import('./framework/components'),
};

const loaded = new Map<string, Promise<unknown>>();

// Markup elements become React.createElement calls; nothing else of the text changes. Every "import"
// becomes "importMap" (the page's requests go through the resolver), and the module gets React and a name
// in the developer tools.
export async function compilePage(text: string, name: string): Promise<string> {
  const babel = await import('@babel/standalone');
  const compiled =
    babel.transform(text, {
      presets: [['react', { runtime: 'classic' }]],
      sourceType: 'module',
      parserOpts: { allowAwaitOutsideFunction: true },
    })?.code ?? '';
  const source = join('integration', name).replace(/\\/g, '/');
  return `const React = await importMap("react")\n${compiled.replaceAll('import', 'importMap')}\n//# sourceURL=${source}`;
}

async function loadModuleText(text: string): Promise<ModuleNamespace> {
  const address = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  try {
    return (await import(/* @vite-ignore */ address)) as ModuleNamespace;
  } finally {
    URL.revokeObjectURL(address);
  }
}

export function createResolver(namespace: string): ModuleResolver {
  return async (name) => {
    if (name.startsWith('./') || name.startsWith('/')) {
      const path = join('integrations/installed', namespace, 'front', name);
      const text = await readTextFile(path, { baseDir: BaseDirectory.AppData });
      return loadModuleText(await compilePage(text, name));
    }
    // The file module is bound to the page's own integration folder.
    if (name === '@vortiq/plugin-fs') {
      const fsModule = await import('./framework/fs');
      return fsModule.forIntegration(namespace, appDataDir) as unknown as ModuleNamespace;
    }
    const load = fixedModules[name];
    if (!load) throw new Error(`Module not found: ${name}`);
    if (!loaded.has(name)) loaded.set(name, load());
    return (await loaded.get(name)) as ModuleNamespace;
  };
}

// A package page that fails while drawing shows its error here; the rest of the window goes on.
export class PageErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('integration settings page failed:', error, info.componentStack);
  }

  render() {
    if (this.state.error) return <PageError message={this.state.error.message} />;
    return this.props.children;
  }
}

function PageError({ message, title }: { message: string; title?: string }) {
  return (
    <Alert severity="error" data-page-error>
      {title && <Typography variant="body2">{title}</Typography>}
      <Typography variant="body2">{message}</Typography>
    </Alert>
  );
}

export const pageLoadFailedText = 'A página de configurações desta integração não pôde ser carregada:';
export const pageLoadingText = 'Carregando a página de configurações…';

// Until the page's module has loaded (its top-level code may wait for as long as it likes).
function PageLoading() {
  return (
    <Box data-page-loading role="status" sx={{ display: 'flex', alignItems: 'center', gap: '10px', py: '10px' }}>
      <CircularProgress size={20} />
      <Typography variant="body2">{pageLoadingText}</Typography>
    </Box>
  );
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface IntegrationPageHostProps {
  basePath: string;
  namespace: string;
  [property: string]: unknown;
}

export function IntegrationPageHost({ basePath, namespace, ...properties }: IntegrationPageHostProps) {
  const [page, setPage] = useState<{ Page: ComponentType<Record<string, unknown>> } | null>(null);
  // Why the page could not be shown; the dialog says it instead of staying empty.
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    setPage(null);
    setFailure(null);
    const resolver = createResolver(namespace);
    window.importMap = resolver;
    resolver(basePath).then(
      (module) => {
        if (!current) return;
        if (typeof module.default !== 'function' && typeof module.default !== 'object') {
          const text = `${basePath} has no component as its default export`;
          console.error(`integration settings page ${basePath} of ${namespace}: ${text}`);
          setFailure(text);
          return;
        }
        setPage({ Page: module.default as ComponentType<Record<string, unknown>> });
      },
      (error) => {
        console.error(`integration settings page ${basePath} of ${namespace} did not load:`, error);
        if (current) setFailure(errorText(error));
      },
    );
    return () => {
      current = false;
    };
  }, [basePath, namespace]);

  if (failure !== null) return <PageError title={pageLoadFailedText} message={failure} />;
  if (!page) return <PageLoading />;
  const { Page } = page;
  return (
    <PageErrorBoundary>
      <Page {...properties} />
    </PageErrorBoundary>
  );
}
