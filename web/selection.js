// Picking entries of the folder on screen (checkboxes, Shift-click ranges, a long press on
// touch screens) and the bar that downloads them as one archive.

import { apiURL, placeParams } from './api.js';
import { t } from './i18n.js';
import { state } from './state.js';
import { elements } from './ui.js';

const LONG_PRESS_MS = 500;

// The names picked, whether picking is on, and the entry last clicked (the anchor of a
// Shift-click range).
const selection = { names: new Set(), active: false, anchor: -1 };

// The entries as shown, sorted and filtered, that indexes refer to.
let shown = [];

export function setPickable(items) {
    shown = items;
}

export function isPicking() {
    return selection.active;
}

// Gives a freshly built card its checkbox state and its ways of being picked.
export function bindPicking(card, index) {
    card.dataset.index = String(index);
    const box = card.querySelector('.item-select');
    box.checked = selection.names.has(shown[index].name);
    card.classList.toggle('is-selected', box.checked);
    box.addEventListener('click', function (event) {
        event.stopPropagation();
        event.preventDefault();
        pick(index, event.shiftKey);
    });
    watchLongPress(card, index);
}

// A long press on a touch screen starts selecting, with the pressed card picked.
function watchLongPress(card, index) {
    let timer = null;
    let pressed = false;
    const cancel = function () {
        clearTimeout(timer);
        timer = null;
    };
    card.addEventListener('pointerdown', function (event) {
        pressed = false;
        if (event.pointerType !== 'touch' || selection.active) {
            return;
        }
        timer = setTimeout(function () {
            timer = null;
            pressed = true;
            pick(index, false);
        }, LONG_PRESS_MS);
    });
    ['pointerup', 'pointercancel', 'pointerleave'].forEach(function (type) {
        card.addEventListener(type, cancel);
    });
    // A finger that moves is scrolling, not pressing.
    card.addEventListener('pointermove', function (event) {
        if (Math.abs(event.movementX) + Math.abs(event.movementY) > 8) {
            cancel();
        }
    });
    card.addEventListener('contextmenu', function (event) {
        if (pressed || timer) {
            event.preventDefault();
        }
    });
    // The click that ends a long press must not also open or unpick the card.
    card.addEventListener('click', function (event) {
        if (pressed) {
            pressed = false;
            event.stopImmediatePropagation();
            event.preventDefault();
        }
    }, true);
}

// Picks or unpicks one entry; with range, every entry from the last one clicked.
export function pick(index, range) {
    const item = shown[index];
    if (!item) {
        return;
    }
    if (range && selection.anchor >= 0) {
        const from = Math.min(selection.anchor, index);
        const to = Math.max(selection.anchor, index);
        for (let i = from; i <= to; i++) {
            selection.names.add(shown[i].name);
        }
    } else if (selection.names.has(item.name)) {
        selection.names.delete(item.name);
    } else {
        selection.names.add(item.name);
    }
    selection.anchor = index;
    selection.active = selection.names.size > 0;
    syncSelection();
}

function syncSelection() {
    elements.itemContainer.classList.toggle('selecting', selection.active);
    elements.itemContainer.querySelectorAll('.item-card').forEach(function (card) {
        const item = shown[Number(card.dataset.index)];
        const box = card.querySelector('.item-select');
        if (item && box) {
            box.checked = selection.names.has(item.name);
            card.classList.toggle('is-selected', box.checked);
        }
    });
    updateSelectionBar();
}

export function clearSelection() {
    selection.names.clear();
    selection.active = false;
    selection.anchor = -1;
    syncSelection();
}

export function selectAll() {
    shown.forEach(function (item) {
        selection.names.add(item.name);
    });
    selection.active = selection.names.size > 0;
    syncSelection();
}

export function updateSelectionBar() {
    const count = selection.names.size;
    elements.selectionBar.classList.toggle('hidden', count === 0);
    if (count === 0) {
        return;
    }
    elements.selectionCount.textContent = t('selection.count', { count: count });
    const names = Array.from(selection.names).map(function (name) {
        return ['name', name];
    });
    elements.selectionDownload.href = apiURL('/api/zip',
        placeParams(state.currentShareId, state.currentSubpath).concat(names), true);
}

