// The page's lint: TypeScript's recommended rules and the two rules of hooks.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist', 'test-results', 'playwright-report'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Leaving keys out of a copy is done with a rest pattern; the keys left out are unused on purpose.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    // Node scripts: the icons and the browser launcher of the end-to-end tests.
    files: ['**/*.mjs'],
    languageOptions: {
      globals: { process: 'readonly', console: 'readonly', Buffer: 'readonly', URL: 'readonly' },
    },
  },
  {
    files: ['e2e/**'],
    rules: {
      // No React runs here: the test runner's fixtures hand on their value through a callback named `use`,
      // which the hooks rules take for React's `use`.
      'react-hooks/rules-of-hooks': 'off',
      // A fixture that needs no other fixture still has to name them with an object pattern, an empty one.
      'no-empty-pattern': ['error', { allowObjectPatternsAsParameters: true }],
    },
  },
);
