<?php
// A small IEEE 1888 storage for the fetcher's tests, run by PHP's built-in
// web server:  FIAP_TEST_DATA=data.json php -S 127.0.0.1:PORT fiap_server.php
//
// data.json (re-read on every request, so a test can change it between rounds):
//   "points":   {"id": [["time", "value"], ...], ...}   ([] = a point without values)
//   "page":     values per answer at most (also bounded by acceptableSize)
//   "max_keys": more keys than this in one query gives TOO_MANY_KEYS (0 = no limit)
//   "fault":    true = every query ends in a SOAP Fault
//   "status":   an HTTP status other than 200 = every POST gets it with a plain-text body
//   "log":      file that gets one line per query: "keys=N cursor=C"
ini_set('soap.wsdl_cache_enabled', '0');

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    http_response_code(405);
    return true;
}

function fiap_data() {
    return json_decode(file_get_contents(getenv('FIAP_TEST_DATA')), true);
}

$status = fiap_data()['status'] ?? 200;
if ($status !== 200) {
    http_response_code($status);
    header('Content-Type: text/plain');
    echo "storage busy\n";
    return true;
}

function as_list($x) {
    if ($x === null) return [];
    return is_array($x) ? $x : [$x];
}

// The FETCH operation. Cursors are offsets into the flattened list of values.
function query($rq) {
    $data = fiap_data();
    $q = $rq->transport->header->query;
    $keys = as_list($q->key ?? null);
    $cursor = $q->cursor ?? '';
    if (!empty($data['log'])) {
        file_put_contents($data['log'], 'keys=' . count($keys) . ' cursor=' . $cursor . "\n", FILE_APPEND);
    }
    if (!empty($data['fault'])) {
        throw new SoapFault('Server', 'storage is offline for maintenance');
    }
    $echo = ['key' => $keys, 'id' => $q->id, 'type' => $q->type];
    if (!empty($data['max_keys']) && count($keys) > $data['max_keys']) {
        return ['transport' => ['header' => [
            'error' => ['_' => 'at most ' . $data['max_keys'] . ' keys', 'type' => 'TOO_MANY_KEYS'],
            'query' => $echo]]];
    }
    $entries = []; // [point id, value or null for a point without values]
    foreach ($keys as $k) {
        if (!array_key_exists($k->id, $data['points'])) {
            return ['transport' => ['header' => [
                'error' => ['_' => 'point ' . $k->id . ' not found', 'type' => 'POINT_NOT_FOUND'],
                'query' => $echo]]];
        }
        $values = $data['points'][$k->id];
        if (count($values) === 0) {
            $entries[] = [$k->id, null];
            continue;
        }
        // select="maximum" on attrName="time": the newest value only
        usort($values, function ($a, $b) { return strcmp($a[0], $b[0]); });
        $entries[] = [$k->id, end($values)];
    }
    $page = min((int)$data['page'], max(1, (int)($q->acceptableSize ?? 100)));
    $start = $cursor === '' ? 0 : (int)$cursor;
    $slice = array_slice($entries, $start, $page);
    $points = [];
    foreach ($slice as $e) {
        $p = ['id' => $e[0], 'value' => []];
        if ($e[1] !== null) $p['value'][] = ['_' => $e[1][1], 'time' => $e[1][0]];
        $points[] = $p;
    }
    if ($start + $page < count($entries)) $echo['cursor'] = (string)($start + $page);
    return ['transport' => ['header' => ['OK' => new stdClass(), 'query' => $echo],
                            'body' => ['point' => $points]]];
}

$server = new SoapServer(__DIR__ . '/fiap.wsdl',
                         ['cache_wsdl' => WSDL_CACHE_NONE, 'features' => SOAP_SINGLE_ELEMENT_ARRAYS]);
$server->addFunction('query');
$server->handle();
