import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

// jsdom has no canvas; the draw loop treats a missing 2D context as "nothing to draw".
HTMLCanvasElement.prototype.getContext = () => null;

afterEach(() => cleanup());
