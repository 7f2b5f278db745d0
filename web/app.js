// The page's entry point: binds the controls of the header, toolbar and dialogs to the
// modules that do the work, and starts the first requests.

import { PIN_KEY, apiURL, currentPIN, getHeaders, onRefusal, setPIN } from './api.js';
import { bindClosers, bindDialogKeys, hideModal, showModal } from './dialogs.js';
import { browseDirectory, loadShares, setListingHooks, setSearch, setViewMode }
    from './listing.js';
import { closePreview, openPreview } from './preview.js';
import { state } from './state.js';
import { handleFileUpload, onUploaded } from './upload.js';
import { elements, readStored, showToast, writeStored } from './ui.js';

const THEME_KEY = 'zent_theme';
const LOCKOUT_MESSAGE = 'Too many failed PIN attempts. Try again later.';

function initTheme() {
    const theme = readStored(THEME_KEY) || 'dark';
    document.documentElement.setAttribute('data-theme', theme);
}

function toggleTheme() {
    const current = document.documentElement.getAttribute('data-theme');
    const next = current === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    writeStored(THEME_KEY, next);
}

async function loadStatus() {
    try {
        const response = await fetch('/api/status', { headers: getHeaders() });
        const data = await response.json();
        state.serverURL = data.server_url || '';
        state.hasPIN = data.has_pin === true;
        elements.networkIpText.textContent = state.serverURL;
        if (state.hasPIN && !currentPIN()) {
            showModal(elements.pinModal);
        }
    } catch (err) {
        elements.networkIpText.textContent = 'Offline';
    }
}

function copyServerURL() {
    if (!state.serverURL) {
        return;
    }
    copyText(state.serverURL);
    showToast(`Copied ${state.serverURL} to clipboard!`);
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
    showModal(elements.qrModal, closeQrModal);
}

function submitPIN(event) {
    event.preventDefault();
    const value = elements.pinInput.value.trim();
    if (!value) {
        return;
    }
    setPIN(value);
    writeStored(PIN_KEY, value);
    elements.pinError.classList.add('hidden');
    hideModal(elements.pinModal);
    loadShares();
}

function refused(refusal) {
    if (refusal.status === 429) {
        showToast(LOCKOUT_MESSAGE, 'error');
        return;
    }
    if (refusal.showError) {
        elements.pinError.classList.remove('hidden');
    }
    showModal(elements.pinModal);
}

function updateUploadButton() {
    elements.uploadBtn.classList.toggle('hidden', state.currentShareId === null);
}

function uploadHere(files) {
    if (state.currentShareId !== null && files.length > 0) {
        handleFileUpload(files, state.currentShareId, state.currentSubpath);
    }
}

function bindEvents() {
    elements.themeToggle.addEventListener('click', toggleTheme);
    elements.networkBadge.addEventListener('click', copyServerURL);
    elements.qrBtn.addEventListener('click', showQrModal);
    bindClosers(elements.qrModal, elements.closeQrBtn, closeQrModal);
    bindClosers(elements.previewModal, elements.closePreviewBtn, closePreview);
    elements.pinForm.addEventListener('submit', submitPIN);
    elements.viewGrid.addEventListener('click', function () {
        setViewMode('grid');
    });
    elements.viewList.addEventListener('click', function () {
        setViewMode('list');
    });
    elements.searchInput.addEventListener('input', function () {
        setSearch(elements.searchInput.value);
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
        uploadHere(event.dataTransfer ? Array.from(event.dataTransfer.files) : []);
    });
    elements.uploadBtn.addEventListener('click', function () {
        elements.uploadInput.click();
    });
    elements.uploadInput.addEventListener('change', function () {
        const files = Array.from(elements.uploadInput.files || []);
        elements.uploadInput.value = '';
        uploadHere(files);
    });
    bindDialogKeys();
}

onRefusal(refused);
setListingHooks({ openPreview: openPreview, locationChanged: updateUploadButton });
onUploaded(browseDirectory);
initTheme();
bindEvents();
loadStatus();
loadShares();
