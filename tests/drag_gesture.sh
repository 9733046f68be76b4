# A real drag under X, as the drop tests make it: a press at (x0, y0), a dozen stepped moves
# 50 ms apart to (x1, y1), a release. GTK needs the steps to start and follow a drag.
# Usage (after sourcing): drag_gesture X0 Y0 X1 Y1
drag_gesture() {
  local x0=$1 y0=$2 x1=$3 y1=$4 step
  xdotool mousemove "$x0" "$y0"
  sleep 0.2
  xdotool mousedown 1
  for step in $(seq 12); do
    xdotool mousemove $((x0 + (x1 - x0) * step / 12)) $((y0 + (y1 - y0) * step / 12))
    sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
}
