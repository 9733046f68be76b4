# Sourced by the scripts that set up, build and test: when scripts/setup-node.sh has installed
# the project's own Node into node/node_modules (the system's was missing or too old), its bin
# (node, npm, npx) goes first on PATH.
project_node_bin=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/node/node_modules/.bin
if [ -x "$project_node_bin/node" ] && [[ ":$PATH:" != *":$project_node_bin:"* ]]; then
  export PATH=$project_node_bin:$PATH
fi
