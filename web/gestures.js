// Gestures over the preview. A swipe sideways steps through the folder and a swipe down
// closes; on a picture, pinch and double-tap (with a mouse: the wheel and a double click)
// zoom, and a zoomed picture pans under the finger or the mouse instead of stepping.

const SWIPE_PX = 50;
const CLOSE_SWIPE_PX = 80;
const TAP_SLOP_PX = 10;
const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_SCALE = 2.5;
const MAX_SCALE = 6;

function distance(a, b) {
    return Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);
}

function midpoint(a, b) {
    return { x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2 };
}

// actions.step(offset) moves to a neighbour, actions.close() closes the preview. The
// result's zoom(picture) makes a newly shown picture the one that zooms (null: none).
export function bindGestures(stage, actions) {
    let picture = null;
    // The picture's transform: moved by (x, y), then scaled from its top left corner.
    let view = { scale: 1, x: 0, y: 0 };
    // The touch gesture under way: where it started, and whether it was ever a pinch.
    let gesture = null;
    let lastTap = null;
    let drag = null;

    function apply() {
        if (picture) {
            picture.style.transform = view.scale === 1 ? '' :
                `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
        }
        stage.classList.toggle('zoomed', view.scale > 1);
    }

    // Keeps the enlarged picture over its own box: no empty band can be pulled in.
    function clamp() {
        const width = picture.offsetWidth;
        const height = picture.offsetHeight;
        view.x = Math.min(0, Math.max(width - width * view.scale, view.x));
        view.y = Math.min(0, Math.max(height - height * view.scale, view.y));
    }

    // Scales to `scale`, keeping the picture's point that was under `from` (in the view
    // `before`) under the screen point `to`.
    function zoomAround(before, from, to, scale) {
        const box = picture.getBoundingClientRect();
        const left = box.left - view.x;
        const top = box.top - view.y;
        const px = (from.x - left - before.x) / before.scale;
        const py = (from.y - top - before.y) / before.scale;
        view.scale = Math.min(MAX_SCALE, Math.max(1, scale));
        view.x = to.x - left - px * view.scale;
        view.y = to.y - top - py * view.scale;
        clamp();
        apply();
    }

    function toggleZoom(point) {
        if (!picture) {
            return;
        }
        if (view.scale > 1) {
            view = { scale: 1, x: 0, y: 0 };
            apply();
        } else {
            zoomAround(view, point, point, DOUBLE_TAP_SCALE);
        }
    }

    function onPicture(target) {
        return picture !== null && target === picture;
    }

    stage.addEventListener('touchstart', function (event) {
        const touches = event.touches;
        if (touches.length === 1) {
            gesture = { x: touches[0].clientX, y: touches[0].clientY, time: Date.now(),
                view: Object.assign({}, view), pinched: false, onPicture:
                    onPicture(event.target) };
        } else if (touches.length === 2 && gesture && picture) {
            gesture.pinched = true;
            gesture.pinch = { distance: distance(touches[0], touches[1]),
                middle: midpoint(touches[0], touches[1]), view: Object.assign({}, view) };
        }
    }, { passive: true });

    stage.addEventListener('touchmove', function (event) {
        if (!gesture || !picture) {
            return;
        }
        const touches = event.touches;
        if (touches.length === 2 && gesture.pinch) {
            const pinch = gesture.pinch;
            zoomAround(pinch.view, pinch.middle, midpoint(touches[0], touches[1]),
                pinch.view.scale * distance(touches[0], touches[1]) / pinch.distance);
        } else if (touches.length === 1 && !gesture.pinched && gesture.view.scale > 1) {
            view.x = gesture.view.x + touches[0].clientX - gesture.x;
            view.y = gesture.view.y + touches[0].clientY - gesture.y;
            clamp();
            apply();
        }
    }, { passive: true });

    stage.addEventListener('touchend', function (event) {
        if (!gesture || event.touches.length > 0) {
            return;
        }
        const started = gesture;
        gesture = null;
        if (started.pinched || event.changedTouches.length !== 1) {
            lastTap = null;
            return;
        }
        const end = event.changedTouches[0];
        const dx = end.clientX - started.x;
        const dy = end.clientY - started.y;
        if (Math.abs(dx) < TAP_SLOP_PX && Math.abs(dy) < TAP_SLOP_PX) {
            const now = Date.now();
            if (started.onPicture && lastTap && now - lastTap < DOUBLE_TAP_MS) {
                lastTap = null;
                toggleZoom({ x: end.clientX, y: end.clientY });
            } else {
                lastTap = now;
            }
            return;
        }
        lastTap = null;
        if (started.view.scale > 1) {
            return;  // that was panning
        }
        if (Math.abs(dx) >= SWIPE_PX && Math.abs(dx) > 2 * Math.abs(dy)) {
            actions.step(dx < 0 ? 1 : -1);
        } else if (dy >= CLOSE_SWIPE_PX && dy > 2 * Math.abs(dx)) {
            actions.close();
        }
    });

    stage.addEventListener('dblclick', function (event) {
        if (onPicture(event.target)) {
            toggleZoom({ x: event.clientX, y: event.clientY });
        }
    });

    stage.addEventListener('wheel', function (event) {
        if (!onPicture(event.target)) {
            return;
        }
        event.preventDefault();
        const point = { x: event.clientX, y: event.clientY };
        zoomAround(Object.assign({}, view), point, point,
            view.scale * Math.exp(-event.deltaY / 300));
    }, { passive: false });

    stage.addEventListener('pointerdown', function (event) {
        if (event.pointerType === 'mouse' && view.scale > 1 && onPicture(event.target)) {
            event.preventDefault();
            drag = { x: event.clientX, y: event.clientY, view: Object.assign({}, view) };
        }
    });
    window.addEventListener('pointermove', function (event) {
        if (drag) {
            view.x = drag.view.x + event.clientX - drag.x;
            view.y = drag.view.y + event.clientY - drag.y;
            clamp();
            apply();
        }
    });
    window.addEventListener('pointerup', function () {
        drag = null;
    });

    return {
        zoom: function (shown) {
            picture = shown;
            view = { scale: 1, x: 0, y: 0 };
            gesture = null;
            drag = null;
            apply();
        },
        zoomed: function () {
            return view.scale > 1;
        }
    };
}
