const res = await fetch(`/api/orders/${id}`, { headers: { Accept: 'application/json' } });
if (!res.ok) throw new Error(`HTTP ${res.status}`);
const order = await res.json();
