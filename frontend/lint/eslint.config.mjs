// The linter of the main window's and the overlay pages' sources, run from frontend/ or overlay/ with
// -c pointing here (npm run lint in frontend/; the tests frontend_lint and overlay_lint).
// Syntax rules only, no type-aware ones: the type check already runs beside this.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const iconMessage = 'Draw icons with Icon from components/icons.';
const iconImports = {
  paths: [{ name: '@mui/material', importNames: ['SvgIcon', 'createSvgIcon'], message: iconMessage }],
  patterns: [
    {
      group: ['@mui/icons-material', '@mui/icons-material/*', '@mui/material/SvgIcon', '@mui/material/utils/createSvgIcon'],
      message: iconMessage,
    },
  ],
};
// \u002F is the slash, which would end the selector's pattern.
const iconImportCalls = { selector: 'ImportExpression[source.value=/^@mui\\u002Ficons-material/]', message: iconMessage };

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'lint/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      // useUpdateEffect takes its dependencies as useEffect does.
      'react-hooks/exhaustive-deps': ['error', { additionalHooks: '^useUpdateEffect$' }],
      // A leading underscore names what is taken apart only to be left out.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      // Every icon is drawn by the icon module (src/components/icons.tsx) from its own table of shapes.
      'no-restricted-imports': ['error', iconImports],
      'no-restricted-syntax': ['error', iconImportCalls],
    },
  },
  {
    // Integration pages are outside code that may ask for any of the library's icons; the icon module's test
    // holds its icons up to the library's.
    files: ['src/pages/integrations/pageHost.tsx', 'src/components/icons.test.tsx'],
    rules: { 'no-restricted-imports': 'off', 'no-restricted-syntax': 'off' },
  },
);
