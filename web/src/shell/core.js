// The page's access to the desktop shell. The shell injects window.__SHELL__ at document start;
// these functions are the only code of the page that touches it.

function bridge() {
  const shell = typeof window !== 'undefined' ? window.__SHELL__ : undefined;
  if (!shell) throw new Error('The desktop shell bridge is not available');
  return shell;
}

// Calls a command; resolves with its JSON result or rejects with its error string.
export function invoke(cmd, args = {}, options) {
  try {
    return bridge().invoke(cmd, args, options);
  } catch (err) {
    return Promise.reject(err);
  }
}

// Registers a function that the native side can call by the returned id.
export function transformCallback(fn, once = false) {
  return bridge().transformCallback(fn, once);
}

export function unregisterCallback(id) {
  bridge().unregisterCallback(id);
}

// The local-file URL through which the web view reads a file of the file system.
export function convertFileSrc(path) {
  return bridge().convertFileSrc(path);
}
