// Uploading into the open folder, by drop or through the Upload button, with progress.

import { apiURL, getHeaders, handleRefusal, placeParams } from './api.js';
import { elements, formatSize, showToast } from './ui.js';

// Uploads in flight, for the progress bar: each holds its bytes sent and its total.
const uploads = new Set();

// Set by the page: what to do once files have been stored in a folder.
let uploaded = function () {};

export function onUploaded(handler) {
    uploaded = handler;
}

export function handleFileUpload(files, shareId, subpath) {
    const list = Array.from(files);
    const formData = new FormData();
    let totalBytes = 0;
    list.forEach(function (file) {
        formData.append('files', file, file.name);
        totalBytes += file.size;
    });
    showToast(`Uploading ${list.length} file(s)...`);

    const progress = { loaded: 0, total: totalBytes };
    uploads.add(progress);
    renderUploadProgress();

    const xhr = new XMLHttpRequest();
    xhr.open('POST', apiURL('/api/upload', placeParams(shareId, subpath), true));
    const headers = getHeaders();
    Object.keys(headers).forEach(function (name) {
        xhr.setRequestHeader(name, headers[name]);
    });
    xhr.upload.addEventListener('progress', function (event) {
        progress.loaded = event.loaded;
        if (event.lengthComputable) {
            progress.total = event.total;
        }
        renderUploadProgress();
    });
    xhr.addEventListener('load', function () {
        finishUpload(progress);
        if (xhr.status >= 200 && xhr.status <= 299) {
            showToast('Files uploaded successfully!');
            uploaded(shareId, subpath);
        } else if (!handleRefusal(xhr)) {
            showToast('Upload failed', 'error');
        }
    });
    ['error', 'abort', 'timeout'].forEach(function (type) {
        xhr.addEventListener(type, function () {
            finishUpload(progress);
            showToast('Upload failed', 'error');
        });
    });
    xhr.send(formData);
}

function finishUpload(progress) {
    uploads.delete(progress);
    renderUploadProgress();
}

function renderUploadProgress() {
    if (uploads.size === 0) {
        elements.uploadProgress.classList.add('hidden');
        return;
    }
    let loaded = 0;
    let total = 0;
    uploads.forEach(function (progress) {
        loaded += progress.loaded;
        total += progress.total;
    });
    const percent = total > 0 ? Math.min(100, Math.floor(loaded * 100 / total)) : 0;
    elements.uploadProgressFill.style.width = percent + '%';
    elements.uploadProgress.setAttribute('aria-valuenow', String(percent));
    elements.uploadProgressText.textContent =
        `Uploading: ${formatSize(loaded)} of ${formatSize(total)} (${percent}%)`;
    elements.uploadProgress.classList.remove('hidden');
}
