// Picking entries of the folder on screen (checkboxes, Shift-click ranges, a long press on
// touch screens) and the bar that downloads them as one archive.

import { apiURL, placeParams } from './api.js';
import { t } from './i18n.js';
import { state } from './state.js';
import { elements } from './ui.js';

const LONG_PRESS_MS = 500;

// The entries picked, by their number in the folder (which sorting and filtering leave
// alone), how many, whether picking is on, and the place last clicked (the anchor of a
// Shift-click range).
const selection = { picked: new Uint8Array(0), count: 0, active: false, anchor: -1 };

// The folder's entry numbers as shown, sorted and filtered, that places refer to, and the
// folder itself (its count, and nameOf(id)).
let shown = [];
let folder = { count: 0, nameOf: String };

// Takes the entries shown; a folder other than the one before starts with nothing picked.
export function setPickable(ids, shownFolder) {
    shown = ids;
    if (shownFolder !== folder) {
        folder = shownFolder;
        selection.picked = new Uint8Array(folder.count);
        selection.count = 0;
        selection.active = false;
        selection.anchor = -1;
        applyPendingNames();
    }
}

export function isPicking() {
    return selection.active;
}

function setPicked(id, on) {
    if (selection.picked[id] !== (on ? 1 : 0)) {
        selection.picked[id] = on ? 1 : 0;
        selection.count += on ? 1 : -1;
    }
}

// The names picked, so that the same entries stay picked in the folder read again.
export function pickedNames() {
    const names = [];
    for (let id = 0; id < selection.picked.length; id++) {
        if (selection.picked[id]) {
            names.push(folder.nameOf(id));
        }
    }
    return names;
}

// Picks the entries named names of the next folder given to setPickable.
let pendingNames = [];
export function pickNames(names) {
    pendingNames = names;
}

function applyPendingNames() {
    if (pendingNames.length === 0) {
        return;
    }
    const wanted = new Set(pendingNames);
    pendingNames = [];
    for (let id = 0; id < folder.count; id++) {
        if (wanted.has(folder.nameOf(id))) {
            setPicked(id, true);
        }
    }
    selection.active = selection.count > 0;
}

// Gives a freshly built card its checkbox state and its ways of being picked.
export function bindPicking(card, index) {
    card.dataset.index = String(index);
    const box = card.querySelector('.item-select');
    box.checked = selection.picked[shown[index]] === 1;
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
    if (index < 0 || index >= shown.length) {
        return;
    }
    const id = shown[index];
    if (range && selection.anchor >= 0) {
        const from = Math.min(selection.anchor, index);
        const to = Math.min(Math.max(selection.anchor, index), shown.length - 1);
        for (let i = from; i <= to; i++) {
            setPicked(shown[i], true);
        }
    } else {
        setPicked(id, !selection.picked[id]);
    }
    selection.anchor = index;
    selection.active = selection.count > 0;
    syncSelection();
}

// The cards in the page show what is picked.
function syncSelection() {
    elements.itemContainer.classList.toggle('selecting', selection.active);
    elements.itemContainer.querySelectorAll('.item-card').forEach(function (card) {
        const box = card.querySelector('.item-select');
        if (box && card.dataset.index) {
            box.checked = selection.picked[shown[Number(card.dataset.index)]] === 1;
            card.classList.toggle('is-selected', box.checked);
        }
    });
    updateSelectionBar();
}

export function clearSelection() {
    selection.picked.fill(0);
    selection.count = 0;
    selection.active = false;
    selection.anchor = -1;
    syncSelection();
}

export function selectAll() {
    for (let i = 0; i < shown.length; i++) {
        setPicked(shown[i], true);
    }
    selection.active = selection.count > 0;
    syncSelection();
}

export function updateSelectionBar() {
    const count = selection.count;
    elements.selectionBar.classList.toggle('hidden', count === 0);
    if (count === 0) {
        return;
    }
    elements.selectionCount.textContent = t('selection.count', { count: count });
    // Every entry picked is the whole folder's archive, which needs no names.
    const names = count === folder.count ? [] : pickedNames().map(function (name) {
        return ['name', name];
    });
    elements.selectionDownload.href = apiURL('/api/zip',
        placeParams(state.currentShareId, state.currentSubpath).concat(names), true);
}
