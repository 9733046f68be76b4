import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The typeface files keep a plain family-style name in the output, like the other assets.
const fontNames = {
  JetBrainsMono_400Regular: 'JetBrainsMono-Regular',
  JetBrainsMono_700Bold: 'JetBrainsMono-Bold',
};

function assetFileNames(info) {
  const name = (info.names && info.names[0]) || info.name || '';
  const base = name.replace(/\.[^.]*$/, '');
  if (fontNames[base]) return `assets/${fontNames[base]}-[hash][extname]`;
  if (name.endsWith('.css')) return 'assets/index-[hash][extname]';
  return 'assets/[name]-[hash][extname]';
}

export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rolldownOptions: {
      output: { assetFileNames },
    },
  },
});
