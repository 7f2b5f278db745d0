// The page's entry point: binds the controls of the header, toolbar and dialogs to the
// modules that do the work, and starts the first requests.

import { apiURL, currentPIN, getHeaders, onRefusal } from './api.js';
import { bindClosers, bindDialogKeys, hideModal, showModal } from './dialogs.js';
import { LANGUAGES, chosenLanguage, onLanguageChange, setLanguage, t } from './i18n.js';
import { currentPlace, goTo, readSortChoice, refresh, renderItems, searchSubfolders,
    setListingHooks, setSearch, setSort, setViewMode, updateBreadcrumbs } from './listing.js';
import { lockedOut, onUnlocked, openPinDialog, pinRefused, bindPinDialog } from './pin.js';
import { bindPreview, closePreview, dismissPreview, openPreview, previewShowing }
    from './preview.js';
import { placeFromURL, startRouter } from './router.js';
import { clearSelection, selectAll } from './selection.js';
import { state } from './state.js';
import { filesOfEntries, onUploaded, uploadFiles } from './upload.js';
import { elements, readStored, showToast, writeStored } from './ui.js';

const THEME_KEY = 'zent_theme';
// The badge asks the server this often whether it is still there.
const STATUS_POLL_MS = 15000;
const PHONE_WIDTH = 600;

const prefersLight = window.matchMedia('(prefers-color-scheme: light)');

// The stored choice, or until the user picks one, the system's.
function applyTheme() {
    const theme = readStored(THEME_KEY) || (prefersLight.matches ? 'light' : 'dark');
    document.documentElement.setAttribute('data-theme', theme);
}

function toggleTheme() {
    const current = document.documentElement.getAttribute('data-theme');
    const next = current === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    writeStored(THEME_KEY, next);
}

// The badge shows the server's address, or a text of the page that follows the language.
function showBadge(text, key) {
    if (key) {
        elements.networkIpText.dataset.i18n = key;
    } else {
        delete elements.networkIpText.dataset.i18n;
    }
    elements.networkIpText.textContent = key ? t(key) : text;
}

function setOnline(online) {
    elements.networkBadge.classList.toggle('offline', !online);
    if (!online) {
        showBadge('', 'status.offline');
    } else if (state.serverURL) {
        showBadge(state.serverURL);
    }
}

async function loadStatus(first) {
    try {
        const response = await fetch('/api/status', { headers: getHeaders(), cache: 'no-store' });
        const data = await response.json();
        state.serverURL = data.server_url || '';
        state.localURL = data.local_url || '';
        state.hasPIN = data.has_pin === true;
        // Removing a share is the owner's: the PC itself, or anyone with the PIN.
        document.documentElement.toggleAttribute('data-can-unshare', data.can_unshare === true);
        setOnline(true);
        showBadge(state.serverURL);
        if (first && state.hasPIN && !currentPIN()) {
            openPinDialog(false);
        }
    } catch (err) {
        setOnline(false);
    }
}

function watchStatus() {
    setTimeout(async function poll() {
        await loadStatus(false);
        setTimeout(poll, STATUS_POLL_MS);
    }, STATUS_POLL_MS);
}

function copyServerURL() {
    if (!state.serverURL) {
        return;
    }
    copyText(state.serverURL);
    showToast(t('toast.copied', { url: state.serverURL }));
}

// The asynchronous clipboard exists only on secure origins (HTTPS, loopback); a phone
// on a plain-HTTP LAN address gets the older selection-based copy instead.
function copyText(text) {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        navigator.clipboard.writeText(text).catch(function () {
            copyWithTextArea(text);
        });
        return;
    }
    copyWithTextArea(text);
}

function copyWithTextArea(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '-9999px';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
        document.execCommand('copy');
    } catch (err) {
        // Nothing more can be done; the toast has told the user what was meant.
    }
    document.body.removeChild(area);
}

function closeQrModal() {
    hideModal(elements.qrModal);
}

function showQrModal() {
    elements.qrImage.src = apiURL('/api/qrcode', [['t', Date.now()]], true);
    elements.qrUrlBox.textContent = state.serverURL || window.location.href;
    elements.qrLocalUrlText.textContent = state.localURL;
    elements.qrLocalUrl.classList.toggle('hidden', !state.localURL);
    showModal(elements.qrModal, closeQrModal);
}

// The language picker: following the browser, or one of the languages by its own name.
function bindLanguagePicker() {
    const select = document.getElementById('languageSelect');
    Object.keys(LANGUAGES).forEach(function (code) {
        const option = document.createElement('option');
        option.value = code;
        option.lang = code;
        option.textContent = LANGUAGES[code];
        select.appendChild(option);
    });
    select.value = chosenLanguage();
    select.addEventListener('change', function () {
        setLanguage(select.value);
    });
    onLanguageChange(function () {
        updateBreadcrumbs();
        renderItems();
    });
}

function refused(refusal) {
    if (refusal.status === 429) {
        lockedOut(refusal.retryAfter);
    } else {
        pinRefused(refusal);
    }
}

function placeShown() {
    elements.uploadBtn.classList.toggle('hidden', state.currentShareId === null);
    elements.uploadFolderBtn.classList.toggle('hidden', state.currentShareId === null);
}

// Back, Forward or an edited address: show that place, and its preview if it names one.
function visit(place) {
    const showing = previewShowing();
    if (place.shareId === state.currentShareId && place.subpath === state.currentSubpath &&
        place.search === currentPlace().search) {
        if (place.file === null) {
            dismissPreview();
        } else if (!showing || showing.subpath !== place.file) {
            goTo(place, 'none');
        }
        return;
    }
    dismissPreview();
    goTo(place, 'none');
}

function bindEvents() {
    elements.themeToggle.addEventListener('click', toggleTheme);
    prefersLight.addEventListener('change', applyTheme);
    elements.networkBadge.addEventListener('click', copyServerURL);
    elements.qrBtn.addEventListener('click', showQrModal);
    bindClosers(elements.qrModal, elements.closeQrBtn, closeQrModal);
    bindClosers(elements.previewModal, elements.closePreviewBtn, closePreview);
    bindPinDialog();
    bindPreview();
    elements.viewGrid.addEventListener('click', function () {
        setViewMode('grid');
    });
    elements.viewList.addEventListener('click', function () {
        setViewMode('list');
    });
    elements.sortSelect.addEventListener('change', function () {
        setSort(elements.sortSelect.value);
    });
    elements.searchInput.addEventListener('input', function () {
        setSearch(elements.searchInput.value);
    });
    elements.searchInput.addEventListener('keydown', function (event) {
        if (event.key === 'Enter') {
            event.preventDefault();
            searchSubfolders();
        }
    });
    elements.searchDeepBtn.addEventListener('click', searchSubfolders);
    elements.selectionClear.addEventListener('click', clearSelection);
    elements.selectionAll.addEventListener('click', selectAll);
    document.addEventListener('keydown', function (event) {
        if (event.key === 'Escape' && !document.querySelector('.modal:not(.hidden)')) {
            clearSelection();
        }
    });
    window.addEventListener('dragover', function (event) {
        event.preventDefault();
        if (state.currentShareId !== null) {
            elements.dropZone.classList.remove('hidden');
        }
    });
    elements.dropZone.addEventListener('dragleave', function () {
        elements.dropZone.classList.add('hidden');
    });
    elements.dropZone.addEventListener('drop', function (event) {
        event.preventDefault();
        elements.dropZone.classList.add('hidden');
        const transfer = event.dataTransfer;
        // A dropped folder is read through its entries (only while the event lasts):
        // its files go with their paths below it.
        const entries = Array.from(transfer ? transfer.items || [] : []).map(function (item) {
            return item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
        }).filter(Boolean);
        if (entries.some(function (entry) {
            return entry.isDirectory;
        })) {
            filesOfEntries(entries).then(uploadFiles, function () {
                showToast(t('toast.folderUnreadable'), 'error');
            });
        } else {
            uploadFiles(transfer ? Array.from(transfer.files) : []);
        }
    });
    elements.uploadBtn.addEventListener('click', function () {
        elements.uploadInput.click();
    });
    elements.uploadInput.addEventListener('change', function () {
        const files = Array.from(elements.uploadInput.files || []);
        elements.uploadInput.value = '';
        uploadFiles(files);
    });
    elements.uploadFolderBtn.addEventListener('click', function () {
        elements.uploadFolderInput.click();
    });
    elements.uploadFolderInput.addEventListener('change', function () {
        const files = Array.from(elements.uploadFolderInput.files || []);
        elements.uploadFolderInput.value = '';
        files.forEach(function (file) {
            file.relativePath = file.webkitRelativePath;
        });
        uploadFiles(files);
    });
    bindDialogKeys();
}

// Files stored into a folder: the view stays where the user is, and shows them when it
// is that folder.
function afterUpload(target) {
    const place = currentPlace();
    if (place.shareId === target.shareId && place.subpath === target.subpath) {
        refresh();
    }
}

onRefusal(refused);
onUnlocked(function () {
    goTo(placeFromURL(), 'replace');
});
setListingHooks({ openPreview: openPreview, placeShown: placeShown });
onUploaded(afterUpload);
applyTheme();
await setLanguage(chosenLanguage());
bindLanguagePicker();
readSortChoice();
if (window.innerWidth < PHONE_WIDTH) {
    setViewMode('list');
}
bindEvents();
startRouter(visit);
loadStatus(true);
watchStatus();
goTo(placeFromURL(), 'replace');
